// Text that comes from outside the program (a file's name, a path, a size,
// an archive's comment, the detail of an error) keeps its own direction
// inside either layout. `dir="auto"` takes the direction from the text's
// first strong letter, so "2024 plan (v2).zip" still reads from its digits
// on in a right-to-left window; isolation alone would leave it in the
// window's direction and move "2024" to its end.
import type { ReactNode } from "react";

export function Outside({
  children,
  className,
  title,
  testId,
}: {
  children: ReactNode;
  className?: string;
  title?: string;
  testId?: string;
}) {
  return (
    <bdi dir="auto" className={className} title={title} data-testid={testId}>
      {children}
    </bdi>
  );
}
