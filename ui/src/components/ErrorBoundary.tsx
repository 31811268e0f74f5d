import { Component, type ErrorInfo, type ReactNode } from "react";

interface State {
  error: unknown;
  failed: boolean;
  attempt: number;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, failed: false, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Zuvo UI crashed:", error, info.componentStack);
  }

  private retry = () => this.setState((s) => ({ error: null, failed: false, attempt: s.attempt + 1 }));

  render() {
    if (!this.state.failed) return <ErrorBoundaryChild key={this.state.attempt}>{this.props.children}</ErrorBoundaryChild>;
    const e = this.state.error;
    const message = e instanceof Error && e.message ? e.message : "An unexpected error occurred.";
    return (
      <div role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-6 text-center">
        <div className="flex h-12 w-12 items-center justify-center rounded-full bg-destructive/10 text-2xl font-bold text-destructive">
          !
        </div>
        <h1 className="text-lg font-semibold">Something went wrong</h1>
        <p className="text-sm break-words text-secondary select-text">{message}</p>
        <button
          type="button"
          onClick={this.retry}
          className="h-9 rounded-md bg-accent px-4 text-sm font-medium text-white hover:bg-accent-hover"
        >
          Try Again
        </button>
      </div>
    );
  }
}

// A keyed wrapper so "Try Again" mounts the whole content afresh.
function ErrorBoundaryChild({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
