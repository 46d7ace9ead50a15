#include "tree/DocumentIntake.h"

#include "foundation/CppSQLite3.h"
#include "foundation/TextHelpers.h"
#include "index/Indexer.h"
#include "platform/TextExtractor.h"
#include "tree/DocumentDb.h"
#include "tree/LzoBlock.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace {

// File-system path of a UTF-16 path: proper UTF-8, surrogate pairs joined.
std::string NativePath(const std::u16string& path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        char32_t cp = path[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (path[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Bytes of the text as the converters write it (each unit alone).
std::size_t Utf8Length(const std::u16string& text) {
    std::size_t n = 0;
    for (char16_t unit : text) n += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    return n;
}

std::u16string KeyText(int key) {
    const std::string digits = std::to_string(key);
    return std::u16string(digits.begin(), digits.end());
}

// Reads exactly size bytes into a buffer of size + 1 whose last byte stays 0.
// The file must end there: one that grew or shrank since its size was taken
// would be stored wrong.
bool ReadWhole(const std::string& path, std::uint64_t size, std::vector<unsigned char>* bytes, std::string* why) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        *why = std::strerror(errno);
        return false;
    }
    bytes->assign(size + 1, 0);
    const size_t got = size ? std::fread(bytes->data(), 1, size, file.get()) : 0;
    const bool atEnd = got == size && std::fgetc(file.get()) == EOF;
    if (std::ferror(file.get())) {
        *why = std::strerror(errno);
        return false;
    }
    if (!atEnd) {
        *why = "its size changed while it was read";
        return false;
    }
    return true;
}

// Adds the document to the index in a transaction of its own; false when
// the index did not take it.
bool AddToIndex(int key, const std::u16string& text) {
    CIndexer indexer;
    indexer.Open();
    if (!indexer.IsOpen()) return false;
    bool ok = indexer.BeginTrans();
    if (ok) {
        indexer.AddDocument(KeyText(key), text);
        ok = indexer.EndTrans(true);
    }
    indexer.Close();
    return ok;
}

void RemoveFromIndex(int key) {
    CIndexer indexer;
    indexer.Open();
    if (indexer.IsOpen()) indexer.RemoveDocument(KeyText(key));
    indexer.Close();
}

DocumentIntakeResult Refuse(std::string reason) {
    DocumentIntakeResult result;
    result.reason = std::move(reason);
    return result;
}

DocumentIntakeResult Store(const DocumentIntakeRequest& request, const std::string& shown) {
    const std::string path = NativePath(request.path);
    const std::string quoted = "\"" + shown + "\"";

    struct stat st;
    if (stat(path.c_str(), &st) != 0) return Refuse("The file " + quoted + " does not exist.");
    if (!S_ISREG(st.st_mode)) return Refuse(quoted + " is not a file.");
    // The row keeps the size as a signed 32-bit value and the contents as one
    // block of size + 1 bytes.
    if (request.size >= std::uint64_t(INT_MAX)) return Refuse("The file " + quoted + " is too large to be stored.");

    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    const std::uint64_t blobLimit = std::uint64_t(sqlite3_limit(db.Handle(), SQLITE_LIMIT_LENGTH, -1));
    if (LzoBlockRoom(request.size + 1) > blobLimit) return Refuse("The file " + quoted + " is too large to be stored.");

    std::vector<unsigned char> bytes;
    std::string why;
    if (!ReadWhole(path, request.size, &bytes, &why))
        return Refuse("The file " + quoted + " cannot be read: " + why + ".");

    // Text that can't be had (a damaged file, one over a limit) leaves the
    // document stored without it.
    const std::u16string text =
        ExtractTextFromContents(bytes.data(), request.size, ExtensionOfPath(path)).value_or(std::u16string());
    // The converters count in int: measure first.
    const std::size_t utf8Size = Utf8Length(text);
    if (utf8Size >= std::size_t(INT_MAX) || LzoBlockRoom(utf8Size) > blobLimit) {
        return Refuse("The text of " + quoted + " is too large to be stored.");
    }
    const std::string utf8Text = ToUtf8(text);

    DocumentRowValues doc;
    doc.name = ToUtf8(request.name);
    doc.ext = ToUtf8(request.extension);
    doc.description = ToUtf8(request.description);
    doc.textSize = int(utf8Text.size());
    doc.textBlock = CompressBlock(reinterpret_cast<const unsigned char*>(utf8Text.data()), utf8Text.size());
    doc.binSize = int(request.size);
    doc.contentsBlock = CompressBlock(bytes.data(), bytes.size());
    std::vector<unsigned char>().swap(bytes);

    int key = 0;
    bool indexed = false;
    try {
        ImmediateTransaction tx(db);
        const int parentKind = QueryNodeKind(db, request.parentKey);
        if (parentKind != kNodeFolder && parentKind != kNodeRoot) {
            return Refuse("The folder to store " + quoted + " in does not exist.");
        }
        key = AllocateNodeKey(db);
        InsertDocumentRow(db, key, request.parentKey, ChildPath(db, request.parentKey), doc);
        indexed = AddToIndex(key, text);
        if (!indexed) return Refuse(quoted + " could not be added to the index.");
        tx.Commit();
    } catch (const CppSQLite3Exception& e) {
        if (indexed) RemoveFromIndex(key);
        return Refuse(quoted + " could not be stored: " + e.ErrorMessage());
    }

    DocumentIntakeResult result;
    result.stored = true;
    result.key = key;
    return result;
}

}  // namespace

void SplitDocumentPath(const std::u16string& path, std::u16string* name, std::u16string* extension) {
    const size_t slash = path.rfind(u'/');
    const std::u16string last = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const size_t dot = last.rfind(u'.');
    if (dot == std::u16string::npos) {
        *name = last;
        extension->clear();
    } else {
        *name = last.substr(0, dot);
        *extension = last.substr(dot + 1);
    }
}

DocumentIntakeResult StoreDocumentFile(const DocumentIntakeRequest& request) {
    const std::string shown = ToUtf8(request.path);
    try {
        return Store(request, shown);
    } catch (const CppSQLite3Exception& e) {
        return Refuse("\"" + shown + "\" could not be stored: " + e.ErrorMessage());
    } catch (const std::bad_alloc&) {
        return Refuse("Not enough memory to store \"" + shown + "\".");
    }
}

bool ImportDocumentFile(int parentKey, const std::u16string& path, std::string* reason) {
    DocumentIntakeRequest request;
    request.parentKey = parentKey;
    request.path = path;
    SplitDocumentPath(path, &request.name, &request.extension);
    struct stat st;
    if (stat(NativePath(path).c_str(), &st) == 0) request.size = std::uint64_t(st.st_size);
    const DocumentIntakeResult result = StoreDocumentFile(request);
    if (reason) *reason = result.reason;
    return result.stored;
}
