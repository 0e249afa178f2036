import { afterEach, describe, expect, it } from "vitest";
import { use_transport } from "../bridge";
import { invoke, listen } from "./commands";

afterEach(() => use_transport(undefined));

describe("typed commands", () => {
  it("pass the arguments through unchanged and hand back the answer", async () => {
    const sent: [string, Record<string, unknown>][] = [];
    let deliver: (event: string, payload: unknown) => void = () => {};
    use_transport({
      invoke: async (cmd, args) => {
        sent.push([cmd, args]);
        return cmd === "split_archive" ? ["/a.001", "/a.002"] : null;
      },
      subscribe: (d) => (deliver = d),
    });
    const volumes: string[] = await invoke("split_archive", { path: "/a", options: { max_bytes: 10 } });
    expect(volumes).toEqual(["/a.001", "/a.002"]);
    await invoke("cancel_operation");
    await invoke("list_directory");
    expect(sent).toEqual([
      ["split_archive", { path: "/a", options: { max_bytes: 10 } }],
      ["cancel_operation", {}],
      ["list_directory", {}],
    ]);
    const drops: string[][] = [];
    await listen("file-drop", (p) => drops.push(p.paths));
    deliver("file-drop", { paths: ["/x"] });
    expect(drops).toEqual([["/x"]]);
  });

  it("refuse misspelt names and keys at compile time", () => {
    // Checked by the type checker of the build; at run time nothing is sent.
    use_transport({ invoke: async () => null, subscribe: () => {} });
    const never = () => {
      // @ts-expect-error: no such command
      void invoke("list_archives", { archivePath: "/a" });
      // @ts-expect-error: the key is archivePath
      void invoke("list_archive", { archive_path: "/a" });
      // @ts-expect-error: a required argument is missing
      void invoke("rename_file", { oldPath: "/a" });
      // @ts-expect-error: no such event
      void listen("compress-progress", () => {});
    };
    expect(typeof never).toBe("function");
  });
});
