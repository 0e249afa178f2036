// The parts of a dialog window: a header whose title labels the dialog, a
// body that scrolls, the feedback of its work and a footer, which stay in
// view however tall the body grows (the frame holds them in a column within
// the window's height).
import { useContext, useLayoutEffect, type ReactNode } from "react";
import { DialogTitleContext } from "./dialog_title";

export interface DialogHeaderProps {
  title: ReactNode;
  subtitle?: ReactNode;
  // The picture or badge before the title.
  icon?: ReactNode;
  // Drawn between the titles and the close button (a count, a chip).
  extra?: ReactNode;
  onClose?: () => void;
  closeTitle?: string;
  closeDisabled?: boolean;
  className?: string;
  titleTestId?: string;
}

export function DialogHeader({
  title,
  subtitle,
  icon,
  extra,
  onClose,
  closeTitle = "Close",
  closeDisabled = false,
  className,
  titleTestId,
}: DialogHeaderProps) {
  const owner = useContext(DialogTitleContext);
  useLayoutEffect(() => {
    owner?.claim(true);
    return () => owner?.claim(false);
  }, [owner]);
  return (
    <div className={`modal-win-header${className ? ` ${className}` : ""}`}>
      {icon}
      <div className="modal-win-titles">
        <h2 className="modal-win-title" id={owner?.id} data-testid={titleTestId}>
          {title}
        </h2>
        {subtitle !== undefined && <div className="modal-win-subtitle">{subtitle}</div>}
      </div>
      {extra}
      {onClose && (
        <button
          type="button"
          className="modal-win-close"
          title={closeTitle}
          aria-label={closeTitle}
          disabled={closeDisabled}
          data-testid="dialog-close"
          onClick={onClose}
        >
          <span aria-hidden="true">✕</span>
        </button>
      )}
    </div>
  );
}

export function DialogBody({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={`modal-win-body${className ? ` ${className}` : ""}`}>{children}</div>;
}

// The answer to what the user pressed (a message, progress) goes here, not at
// the end of the body: a body scrolled to its top would hide it, and pressing
// a button would seem to do nothing.
export function DialogFeedback({ children }: { children: ReactNode }) {
  return (
    <div className="modal-win-feedback" data-testid="dialog-feedback">
      {children}
    </div>
  );
}

// Work under way that shows no percent (a check, a search): a turning mark
// and what is being done.
export function DialogWorking({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <p className="modal-win-working" data-testid={testId}>
      <span className="spin" aria-hidden="true">
        ⟳
      </span>{" "}
      {children}
    </p>
  );
}

export function DialogFooter({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={`modal-win-footer${className ? ` ${className}` : ""}`}>{children}</div>;
}
