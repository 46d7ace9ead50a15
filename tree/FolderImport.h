// The folder import without widgets: the walk that lists a folder tree on
// disk, and the worker that stores it as one folder row per folder and one
// document row per file, under the node that receives it.
//
// The worker keeps the whole import in one tarvel.dat transaction and one
// many-documents batch of the index, so no document pays a commit of its
// own; files are read, their text extracted and compressed by a few threads
// ahead of the one that writes, rows are written in file order, so keys
// follow the walk, and the index takes each stored document on a thread of
// its own beside the row writes. The two files are kept in step as
// tree/IndexSync.h says: tarvel.dat's write lock is held throughout, the
// index is checked before the batch opens, and at the end tarvel.dat commits
// first, then the index under the same new stamp; a failed index commit
// takes the rows out again, so a document is never reported stored without
// its index entry, and a crash between the two commits is found and mended
// by the next check. The File List dialog runs the
// worker on a thread of its own; the benchmark runs it bare.
#pragma once

#include "platform/TextExtractor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ImportFolder {
    std::string path;  // native bytes
    int parent = -1;   // its folder's place in FolderListing::folders; -1 for the chosen folder
    int depth = 0;     // 0 for the chosen folder
};

struct ImportFile {
    std::string path;        // native bytes
    int folder = 0;          // its folder's place in FolderListing::folders
    std::uint64_t size = 0;  // as the walk found it
};

struct FolderListing {
    // The chosen folder first, then every sub-folder at any depth in the order found.
    std::vector<ImportFolder> folders;
    // Every file at any depth in the order found; a file's place is its file index.
    std::vector<ImportFile> files;

    int SubFolderCount() const { return folders.empty() ? 0 : int(folders.size()) - 1; }
    int FileCount() const { return int(files.size()); }
};

// Lists the folder. Each folder's entries are taken in the byte order of
// their names; sub-folders go on a stack, so the one named last is listed
// next. Only folders and regular files count: symbolic links are never
// followed, and FIFOs, sockets and devices are passed over. A folder that
// cannot be listed adds nothing.
FolderListing CollectFolder(const std::string& folder);

// Name and extension of a file as stored: the path's last component decoded
// (DecodeNativeName), the extension after its last dot.
void ImportFileName(const std::string& path, std::u16string* name, std::u16string* extension);

struct ImportResult {
    bool committed = false;    // rows and index entries are stored
    int folderKey = 0;         // the chosen folder's row, once committed
    bool hasChildren = false;  // rows were made under it
    size_t filesStored = 0;
    size_t filesFailed = 0;
    std::string error;  // UTF-8: what ended the import or undid it, "" when nothing did
};

// Reports of a running import, on the worker's thread, in this order:
// FileStarted and FileFinished for each file in file order, then Finished.
// When the import could not be committed, every file reported stored is
// reported again as failed before Finished.
class ImportEvents {
public:
    virtual ~ImportEvents() = default;
    virtual void FileStarted(size_t /*index*/) {}
    // reason is UTF-8: why the file was not stored, or what a stored one
    // lacks ("stored without text: ..."); empty for a file stored whole.
    virtual void FileFinished(size_t /*index*/, bool /*stored*/, const std::string& /*reason*/) {}
    virtual void Finished(const ImportResult& /*result*/) {}
};

struct ImportOptions {
    unsigned prepareThreads = 0;           // readers ahead of the writer; 0: from the hardware
    size_t aheadBytes = size_t(64) << 20;  // bound of the memory they hold, ready or being made
    size_t batchLimit = 0;                 // memory bound of the index batch; 0: the indexer's own
    TextExtractorLimits textLimits;        // how each file's text is read
};

// Stores the listing under parentKey (a folder or the root). Never throws;
// every outcome is in the result and the reports.
ImportResult RunFolderImport(const FolderListing& listing, int parentKey, ImportEvents* events,
                             const ImportOptions& options = {});
