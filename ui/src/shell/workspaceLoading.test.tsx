import { describe, expect, it, vi } from "vitest";
import { useScreenHarness } from "../testing/screenHarness";
import { MainLayout } from "./MainLayout";

// The screens' script arrives only when the test lets it; the start-up sign-in ends at once.
const gate = vi.hoisted(() => {
  let open: () => void = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { open: () => open(), opened };
});
vi.mock("./Workspace", async () => {
  await gate.opened;
  return { default: ({ wizard }: { wizard: boolean }) => <div data-testid="workspace">{wizard ? "wizard" : "tabs"}</div> };
});
vi.mock("../services/startup", () => ({ runStartupSignIn: async () => ({ showWizard: true }) }));
vi.mock("../services/chatSignIn", () => ({ runChatAutoSignIn: async () => {} }));

const h = useScreenHarness();

describe("the screens' own script", () => {
  it("keeps the frame up until it has arrived, then shows what the sign-in decided", async () => {
    vi.stubGlobal("EventSource", class { addEventListener() {} close() {} });
    await h.render(<MainLayout />);
    expect(h.host.querySelector("[data-testid=starting] [data-testid=titlebar]")).not.toBeNull();
    expect(h.host.querySelector("[data-testid=workspace]")).toBeNull();
    gate.open();
    await h.settle();
    expect(h.host.querySelector("[data-testid=starting]")).toBeNull();
    expect(h.host.querySelector("[data-testid=workspace]")!.textContent).toBe("wizard");
  });
});
