import { Frame } from "../../components/Frame";

export function MainWindow() {
  return (
    <Frame testId="main-window" title="Compress • Encrypt • Protect">
      <p>Archives, vaults and folders open here.</p>
    </Frame>
  );
}
