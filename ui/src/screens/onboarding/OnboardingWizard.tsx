export function OnboardingWizard({ onComplete }: { onComplete(): void }) {
  return (
    <div data-screen="OnboardingWizard" className="flex h-full flex-col items-center justify-center gap-3 p-6">
      <button type="button" onClick={onComplete} className="text-sm text-accent">
        Skip
      </button>
    </div>
  );
}
