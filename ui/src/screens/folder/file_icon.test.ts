import { file_icon } from "./file_icon";

describe("file_icon", () => {
  // A compressed tar is drawn as a tar, not as the stream it ends in; names
  // the catalogue does not draw fall through to the other files' rules.
  it.each([
    ["Backup.TAR.GZ", "tar"],
    ["notes.gz", "compressed"],
    ["x.tbz2", "tar"],
    ["x.tbz", "file"],
    ["comic.cbt", "tar"],
    ["comic.cb7", "7z"],
    ["libc.a", "package"],
    ["image.snap", "disc"],
    ["x.lzma", "file"],
    ["app.war", "file"],
    ["setup.msi", "file"],
    ["x.mrvn", "vault"],
    ["photo.jpg", "picture"],
  ])("%s is drawn as %s", (name, icon) => expect(file_icon(name, false)).toBe(icon));
});
