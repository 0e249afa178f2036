// The names of the streams and files of io.h, for headers that only pass
// them by reference or pointer: a change to io.h then rebuilds only the
// files that use them.
#pragma once

namespace morvane::base {

class InputStream;
class OutputStream;
class MemoryReader;
class VectorWriter;
class File;
class FileReader;
class FileWriter;
class AtomicFile;

}  // namespace morvane::base
