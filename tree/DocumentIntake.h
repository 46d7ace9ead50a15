// Storing one file from disk as a document node: its text is extracted and
// indexed under the new key, text and bytes are compressed into the row.
// Either the row and its index entry are both stored or neither is
// (tree/IndexSync.h); a refused file uses up no key. Runs on the caller's
// thread, any thread, without widgets; every call opens its own connection
// and indexer.
#pragma once

#include <cstdint>
#include <string>

// What New Document hands over; the folder import derives it from the path.
struct DocumentIntakeRequest {
    int parentKey = 0;         // an existing folder or the root
    std::u16string path;       // the file to read
    std::u16string name;       // stored name
    std::u16string extension;  // without its dot
    std::u16string description;
    std::uint64_t size = 0;  // bytes the file holds
};

struct DocumentIntakeResult {
    bool stored = false;
    int key = 0;         // the new node's key once stored
    std::string reason;  // UTF-8 message for the user when not stored
};

// Name and extension of the path's last component; the extension starts
// after the last dot. Only "/" separates components: a backslash is part of
// a file name here.
void SplitDocumentPath(const std::u16string& path, std::u16string* name, std::u16string* extension);

DocumentIntakeResult StoreDocumentFile(const DocumentIntakeRequest& request);

// The folder import's intake: everything derived from path, an empty
// description. False, with the reason when given, when nothing was stored.
bool ImportDocumentFile(int parentKey, const std::u16string& path, std::string* reason = nullptr);
