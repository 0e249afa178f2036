import type { ReactNode } from "react";
import { APP_VERSION } from "../helpers";

// The frame the screens draw in until their full layouts arrive.
export function Frame({ testId, title, children }: { testId: string; title: string; children: ReactNode }) {
  return (
    <div className="screen" data-testid={testId}>
      <header className="screen-header">
        <img src="/icons/icon.png" alt="" />
        <span className="screen-title">Morvane</span>
        <span className="screen-version">{APP_VERSION}</span>
      </header>
      <main className="screen-body">
        <section className="screen-card">
          <h1>{title}</h1>
          {children}
        </section>
      </main>
    </div>
  );
}
