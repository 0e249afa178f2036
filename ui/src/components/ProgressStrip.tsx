// The progress strip of a long operation: its stage, its percent and a bar.
import { bar_width, type Progress } from "../helpers";

export function ProgressStrip({
  progress,
  idleStage,
  testId,
}: {
  progress: Progress;
  // Shown until the operation names its first stage.
  idleStage: string;
  // Prefix of the test ids: `${testId}-progress`, `-stage`, `-percent`.
  testId: string;
}) {
  const percent = Math.round(progress.percent);
  return (
    <div className="progress-strip" data-testid={`${testId}-progress`}>
      <div className="progress-labels">
        <span data-testid={`${testId}-stage`}>{progress.stage || idleStage}</span>
        <span data-testid={`${testId}-percent`}>{percent}%</span>
      </div>
      <div
        className="progress-track"
        role="progressbar"
        aria-label={progress.stage || idleStage}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(bar_width(progress.percent))}
      >
        <div className="progress-fill" style={{ width: `${bar_width(progress.percent)}%` }} />
      </div>
    </div>
  );
}
