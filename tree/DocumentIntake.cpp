#include "tree/DocumentIntake.h"

#include "foundation/CppSQLite3.h"
#include "foundation/RegularFile.h"
#include "foundation/Utf8.h"
#include "platform/TextExtractor.h"
#include "tree/DocumentDb.h"
#include "tree/IndexSync.h"
#include "tree/LocalFile.h"
#include "tree/LzoBlock.h"

#include <sqlite3.h>

#include <climits>
#include <new>
#include <vector>

namespace {

// stored stays false and key stays 0, so a caller can't mistake a refusal for a new node.
DocumentIntakeResult Refuse(std::string reason) {
    DocumentIntakeResult result;
    result.reason = std::move(reason);
    return result;
}

DocumentIntakeResult Store(const DocumentIntakeRequest& request, const std::string& shown) {
    const std::string quoted = "\"" + shown + "\"";

    // Opened before it is looked at: a FIFO put in the file's place can't
    // block, and what is checked is what is read.
    OpenedFile file = OpenRegularFile(request.path);
    switch (file.failure) {
    case OpenFailure::kNone:
        break;
    case OpenFailure::kMissing:
        return Refuse("The file " + quoted + " does not exist.");
    case OpenFailure::kNotRegular:
        return Refuse(quoted + " is not a file.");
    case OpenFailure::kOther:
        return Refuse("The file " + quoted + " cannot be read: " + file.why + ".");
    }
    const std::uint64_t size = request.size.value_or(file.size);
    // The row keeps the size as a signed 32-bit value and the contents as one
    // block of size + 1 bytes.
    if (size >= std::uint64_t(INT_MAX)) return Refuse("The file " + quoted + " is too large to be stored.");

    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    const std::uint64_t blobLimit = std::uint64_t(sqlite3_limit(db.Handle(), SQLITE_LIMIT_LENGTH, -1));
    if (LzoBlockRoom(size + 1) > blobLimit) return Refuse("The file " + quoted + " is too large to be stored.");

    std::vector<unsigned char> bytes(size + 1, 0);  // the block holds one zero byte more
    std::string why;
    if (!ReadExactly(file.file.Get(), size, bytes.data(), &why))
        return Refuse("The file " + quoted + " cannot be read: " + why + ".");
    file.file = FileHandle();

    // Text that can't be had (a damaged file, one over a limit, a reader
    // that timed out or failed) leaves the document stored without it; all
    // but the damaged file are told.
    const ExtractedText extracted =
        ExtractDocumentText(bytes.data(), size, ExtensionOfPath(request.path), request.textLimits);
    const std::u16string text = extracted.text.value_or(std::u16string());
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
    doc.binSize = int(size);
    doc.contentsBlock = CompressBlock(std::move(bytes));  // the bytes go before the block is kept

    const InStepAdd added = AddDocumentInStep(db, request.parentKey, doc, text);
    switch (added.outcome) {
    case InStepAdd::kStored:
        break;
    case InStepAdd::kNoFolder:
        return Refuse("The folder to store " + quoted + " in does not exist.");
    case InStepAdd::kNotIndexed:
        return Refuse(quoted + " could not be added to the index: " + added.error + ".");
    case InStepAdd::kStoredNotIndexed: {
        DocumentIntakeResult result;
        result.stored = true;
        result.key = added.key;
        result.reason = quoted + " is stored, but a search finds it only once the index is rebuilt (" + added.error +
                        "); that happens before the next document is stored or at the next start.";
        return result;
    }
    }

    DocumentIntakeResult result;
    result.stored = true;
    result.key = added.key;
    if (extracted.Failed()) result.reason = quoted + " is " + StoredWithoutText(extracted.failure) + ".";
    return result;
}

}  // namespace

std::string StoredWithoutText(const std::string& cause) { return "stored without text: " + cause; }

// "/a/report.tar.gz" gives "report.tar" and "gz", "README" an empty extension, and ".profile" an
// empty name with "profile" as extension. "notes." and "notes" give the same pair, so a final dot
// is not kept.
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

void SplitDocumentPath(const std::string& path, std::u16string* name, std::u16string* extension) {
    // Decoded after the split at real separators: no byte sequence becomes one.
    SplitDocumentPath(DecodeNativeName(LastPathComponent(path)), name, extension);
}

DocumentIntakeResult StoreDocumentFile(const DocumentIntakeRequest& request) {
    // Made ahead of the try block because both handlers put it in their messages.
    const std::string shown = DisplayUtf8(request.path);
    try {
        return Store(request, shown);
    } catch (const CppSQLite3Exception& e) {
        return Refuse("\"" + shown + "\" could not be stored: " + e.ErrorMessage());
    } catch (const std::bad_alloc&) {
        return Refuse("Not enough memory to store \"" + shown + "\".");
    }
}

bool ImportDocumentFile(int parentKey, const std::string& path, std::string* reason) {
    // size stays unset, so Store goes by the size of the file it opens.
    DocumentIntakeRequest request;
    request.parentKey = parentKey;
    request.path = path;
    SplitDocumentPath(path, &request.name, &request.extension);
    const DocumentIntakeResult result = StoreDocumentFile(request);
    // Written on success too, so an older message in the caller's string doesn't survive; it may
    // then hold the notice that the index must be rebuilt.
    if (reason) *reason = result.reason;
    return result.stored;
}

bool ImportDocumentFile(int parentKey, const std::u16string& path, std::string* reason) {
    return ImportDocumentFile(parentKey, ToStandardUtf8(path), reason);
}
