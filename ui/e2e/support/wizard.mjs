// A page that has no saved sign-in starts in the onboarding wizard; tests about the
// normal layout step past it without signing in.
export async function skipWizard(page) {
  const first = await Promise.race([
    page.waitForSelector("[data-testid=navbar]").then(() => "layout"),
    page.waitForSelector("[data-screen=OnboardingWizard]").then(() => "wizard"),
  ]);
  if (first === "layout") return;
  await page.getByRole("button", { name: "Get Started" }).click();
  await page.getByRole("button", { name: "Skip" }).click();
  await page.getByRole("button", { name: "Start Using Zuvo" }).click();
  await page.waitForSelector("[data-testid=navbar]");
}
