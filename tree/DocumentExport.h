// A stored document's file written back to disk: View's copy in the work
// folder and Download's file where the user chose. Contents are decompressed
// into a buffer of the stored size and must give exactly that size; a file is
// written whole or not at all (a temporary file in the same folder, synced,
// then renamed over the target). No widgets; any thread may call these.
#pragma once

#include <string>

struct ExportResult {
    bool written = false;
    std::string path;   // the file written (native bytes)
    std::string error;  // UTF-8 message for the user when nothing was written
};

// File name of View's copy: the stored name, ".", the extension, made one
// safe path component: "/" and NUL become "_", never "" or "." or "..",
// at most 255 bytes (cut at a character boundary, the extension kept while
// it fits). Names are the store's UTF-8; the result is the file system's.
std::string ViewFileName(const std::string& name, const std::string& ext);

// Writes the document's copy into workFolder (the private folder of this
// run) as ViewFileName, replacing an earlier copy; without the exec bit.
ExportResult WriteViewCopy(const std::string& workFolder, int key);

// Writes the document's file to target, replacing a file of that name.
ExportResult WriteDownload(int key, const std::string& target);

// Writes bytes to path whole or not at all. mode applies to a new file; a
// replaced file keeps its own permissions when keepMode is set.
bool WriteFileWhole(const std::string& path, const unsigned char* bytes, size_t size, unsigned mode, bool keepMode,
                    std::string* error);
