// Storing one file from disk as a document node: its text is extracted and
// indexed under the new key, text and bytes are compressed into the row.
// Either the row and its index entry are both stored or neither is
// (tree/IndexSync.h); a refused file uses up no key. Runs on the caller's
// thread, any thread, without widgets; every call opens its own connection
// and indexer.
#pragma once

#include "platform/TextExtractor.h"

#include <cstdint>
#include <optional>
#include <string>

// What New Document hands over; the folder import derives it from the path.
struct DocumentIntakeRequest {
    int parentKey = 0;         // an existing folder or the root
    std::string path;          // the file to read, as the file system spells it (bytes)
    std::u16string name;       // stored name
    std::u16string extension;  // without its dot
    std::u16string description;
    std::optional<std::uint64_t> size;  // bytes the file holds; none: the opened file's own size
    TextExtractorLimits textLimits;     // how its text is read
};

struct DocumentIntakeResult {
    bool stored = false;
    int key = 0;  // the new node's key once stored
    // UTF-8 message for the user: why nothing was stored, or, for a stored
    // document, what it lacks ("... is stored without text: ..."); empty
    // when it is stored whole.
    std::string reason;
};

// How a document stored without its text is reported: "stored without
// text: " and the cause (UTF-8).
std::string StoredWithoutText(const std::string& cause);

// Name and extension of the path's last component; the extension starts
// after the last dot. Only "/" separates components: a backslash is part of
// a file name here.
void SplitDocumentPath(const std::u16string& path, std::u16string* name, std::u16string* extension);
// The same for the file system's bytes; name and extension as shown (bytes
// that are not UTF-8 become U+FFFD, after the split, so none is a separator).
void SplitDocumentPath(const std::string& path, std::u16string* name, std::u16string* extension);

DocumentIntakeResult StoreDocumentFile(const DocumentIntakeRequest& request);

// The folder import's intake: everything derived from path (the file
// system's bytes: the file is opened by them, never by a re-encoded name), an
// empty description. False, with the reason when given, when nothing was
// stored; a stored document's reason says what it lacks, as above.
bool ImportDocumentFile(int parentKey, const std::string& path, std::string* reason = nullptr);
// For a path that came as UTF-16: its standard UTF-8 is the path.
bool ImportDocumentFile(int parentKey, const std::u16string& path, std::string* reason = nullptr);
