// Catches a screen or a dialog that fails while drawing, so the window shows
// what went wrong and a way back instead of a blank page. Each screen and
// each dialog has one of its own: a failure takes down only what failed.
import { Component, type ErrorInfo, type ReactNode } from "react";

interface Props {
  children: ReactNode;
  // "Try again" first puts the screen's own state back as it starts (a
  // store still holding what made it fail would fail it again); its
  // children are drawn afresh in any case.
  onReset?: () => void;
  // A dialog's boundary also offers to close the dialog.
  onClose?: () => void;
  // What failed, in the heading: "Something went wrong" by default.
  what?: string;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("[Morvane] The interface failed:", error, info.componentStack);
  }

  private retry = () => {
    try {
      this.props.onReset?.();
    } catch (error) {
      console.error("[Morvane] Resetting after a failure failed:", error);
    }
    this.setState({ error: null });
  };

  render() {
    if (!this.state.error) return this.props.children;
    const { onClose, what } = this.props;
    return (
      <div className="error-screen" role="alert" data-testid="error-screen">
        <h1>{what ?? "Something went wrong"}</h1>
        <p>{this.state.error.message}</p>
        <button type="button" data-testid="error-retry" onClick={this.retry}>
          Try again
        </button>
        {onClose && (
          <button type="button" data-testid="error-close" onClick={onClose}>
            Close
          </button>
        )}
      </div>
    );
  }
}
