#include "shell/settings/SettingsRecord.h"

#include "foundation/RegularFile.h"
#include "foundation/Utf8.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kComment = " -----Settings for Tarvel----- ";
constexpr const char* kDefaultServerAddress = "127.0.0.1";

// The members that config.xml holds, in the file's order.
struct ConfigValues {
    int language;
    const DisplaySettings* display;
    int isRunServer;
    int isRunClient;
    int port;
    const char* ipAddr;
    int isRunIpMsg;
    int ipmsgPort;
};

TiXmlElement* AddElement(TiXmlElement* root, const char* name) {
    auto* element = new TiXmlElement(name);
    root->LinkEndChild(element);
    return element;
}

// Writes the printed document ourselves: through a new file renamed over the
// old one, so a failing write leaves the old file whole, and reported.
bool WriteDocument(const char* path, const TiXmlDocument& doc, std::string* error) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    std::string why;
    if (ReplaceFileContents(path, std::string(printer.CStr(), printer.Size()), &why)) return true;
    if (error) *error = why;
    return false;
}

void SetDisplayAttributes(TiXmlElement* display, const DisplaySettings& values) {
    display->SetAttribute("line", values.line);
    display->SetAttribute("wrap", values.wrap);
    display->SetAttribute("fold", values.fold);
    display->SetAttribute("margin", values.margin);
    display->SetAttribute("fontName", values.fontName);
}

bool KeepUnparsedFile(const char* path, std::string* error);

bool WriteConfig(const char* path, const ConfigValues& v, std::string* error = nullptr) {
    if (!path) return false;
    if (!KeepUnparsedFile(path, error)) return false;
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    doc.LinkEndChild(new TiXmlComment(kComment));
    auto* root = new TiXmlElement("Tarvel");
    doc.LinkEndChild(root);

    AddElement(root, "Language")->SetAttribute("checked", v.language);
    SetDisplayAttributes(AddElement(root, "Display"), *v.display);
    TiXmlElement* p2p = AddElement(root, "p2p");
    p2p->SetAttribute("isRunServer", v.isRunServer);
    p2p->SetAttribute("isRunClient", v.isRunClient);
    p2p->SetAttribute("port", v.port);
    p2p->SetAttribute("ipAddr", v.ipAddr);
    TiXmlElement* ipmsg = AddElement(root, "ipmsg");
    ipmsg->SetAttribute("isRun", v.isRunIpMsg);
    ipmsg->SetAttribute("port", v.ipmsgPort);
    return WriteDocument(path, doc, error);
}

// Deepest nesting of elements in an XML text, found without recursion:
// comments, CDATA, declarations and quoted attribute values are skipped as
// the parser skips them.
int ElementDepth(const std::string& xml) {
    int depth = 0, deepest = 0;
    size_t i = 0;
    auto skipTo = [&](const char* end) {
        const size_t at = xml.find(end, i);
        i = at == std::string::npos ? xml.size() : at + std::strlen(end);
    };
    while ((i = xml.find('<', i)) != std::string::npos) {
        if (xml.compare(i, 4, "<!--") == 0) {
            skipTo("-->");
        } else if (xml.compare(i, 9, "<![CDATA[") == 0) {
            skipTo("]]>");
        } else if (xml.compare(i, 2, "<?") == 0) {
            skipTo("?>");
        } else if (xml.compare(i, 2, "<!") == 0) {
            skipTo(">");
        } else if (xml.compare(i, 2, "</") == 0) {
            --depth;
            skipTo(">");
        } else {
            // A start tag: to its '>', past quoted values; "/>" closes it.
            char quote = 0, last = 0;
            for (++i; i < xml.size(); ++i) {
                const char c = xml[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                if (!quote && c != '>') last = c;
            }
            ++i;
            if (last != '/') deepest = std::max(deepest, ++depth);
        }
    }
    return deepest;
}

// An attribute that begins with a decimal number (optional blanks and sign,
// then digits) sets the member; anything else, or a number outside int,
// leaves it as it was.
void ReadInt(const TiXmlElement* element, const char* name, int* member) {
    const char* text = element->Attribute(name);
    if (!text) return;
    const char* p = text;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) return;
    }
    if (negative) value = -value;
    if (value < INT_MIN || value > INT_MAX) return;
    *member = static_cast<int>(value);
}

// The attribute's text, cut at a character boundary to fit the member; a
// missing attribute leaves the member as it is.
template <size_t N>
void ReadText(const TiXmlElement* element, const char* name, char (&member)[N]) {
    if (const char* text = element->Attribute(name)) CopyTextField(member, text);
}

// What ParseConfig found at a path.
enum class ConfigFile {
    kParsed,      // read and parsed, with a root element
    kMissing,     // nothing there, or an empty file (which counts as missing)
    kNotRegular,  // a FIFO, a device, a folder: never read, never replaced
    kUnparsed     // a file of the user's that this program can't read as its settings
};

std::string BackupPath(const char* path) { return std::string(path) + ".bak"; }

// Parses config.xml, read as Load says: opened first and read through the
// descriptor (a FIFO can't block), a regular file of bounded size whose
// elements nest boundedly deep (the parser recurses once per level). A file
// that doesn't parse is described in *problem: the file, the line, the cause.
ConfigFile ParseConfig(const char* path, TiXmlDocument* doc, std::string* problem) {
    if (!path) return ConfigFile::kMissing;
    const std::string shown = "\"" + DisplayUtf8(path) + "\"";
    const std::string kept = "The built-in settings apply in this run; the file is left as it is, and kept as \"" +
                             DisplayUtf8(BackupPath(path)) + "\" before any setting is saved.";
    FileContents file = ReadRegularFile(path, SettingsRecord::kMaxFileBytes);
    if (file.failure == OpenFailure::kMissing) return ConfigFile::kMissing;
    if (file.failure == OpenFailure::kNotRegular) {
        if (problem) *problem = "The settings file " + shown + " is not a regular file; the built-in settings apply.";
        return ConfigFile::kNotRegular;
    }
    if (file.tooLarge) {
        if (problem) *problem = "The settings file " + shown + " is larger than 1 MiB. " + kept;
        return ConfigFile::kUnparsed;
    }
    if (!file.Read()) {
        if (problem) *problem = "The settings file " + shown + " can't be read: " + file.why + ". " + kept;
        return ConfigFile::kUnparsed;
    }
    if (file.bytes.empty()) return ConfigFile::kMissing;
    if (ElementDepth(file.bytes) > SettingsRecord::kMaxDepth) {
        if (problem)
            *problem = "The settings file " + shown + " nests its elements deeper than " +
                       std::to_string(SettingsRecord::kMaxDepth) + " levels. " + kept;
        return ConfigFile::kUnparsed;
    }
    // As the parser's own file reading does: line ends become LF.
    std::string text;
    text.reserve(file.bytes.size());
    for (size_t i = 0; i < file.bytes.size(); ++i) {
        const char c = file.bytes[i];
        if (c == '\r') {
            text.push_back('\n');
            if (i + 1 < file.bytes.size() && file.bytes[i + 1] == '\n') ++i;
        } else {
            text.push_back(c);
        }
    }
    doc->Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    if (doc->Error() || !doc->FirstChildElement()) {
        if (problem) {
            std::string cause = doc->Error() ? doc->ErrorDesc() : "it holds no element";
            while (!cause.empty() && cause.back() == '.') cause.pop_back();
            const int line = doc->Error() ? doc->ErrorRow() : 0;
            *problem = "The settings file " + shown + " is not valid XML" +
                       (line > 0 ? ": line " + std::to_string(line) : std::string()) + ": " + cause + ". " + kept;
        }
        return ConfigFile::kUnparsed;
    }
    return ConfigFile::kParsed;
}

// A file at path that this program can't read as its settings is the
// user's: before anything replaces it, it is renamed to path.bak (an older
// .bak goes). False, with the cause, when it can't be.
bool KeepUnparsedFile(const char* path, std::string* error) {
    TiXmlDocument doc;
    if (ParseConfig(path, &doc, nullptr) != ConfigFile::kUnparsed) return true;
    if (std::rename(path, BackupPath(path).c_str()) == 0) return true;
    if (error)
        *error =
            std::string("it can't be kept as \"") + DisplayUtf8(BackupPath(path)) + "\" first: " + std::strerror(errno);
    return false;
}

}  // namespace

SettingsRecord::SettingsRecord() = default;

SettingsRecord::~SettingsRecord() = default;

bool SettingsRecord::Load(const char* path, std::string* problem) {
    TiXmlDocument doc;
    if (ParseConfig(path, &doc, problem) != ConfigFile::kParsed) return false;
    const TiXmlElement* root = doc.FirstChildElement();

    if (const TiXmlElement* e = root->FirstChildElement("Language")) ReadInt(e, "checked", &language);
    if (const TiXmlElement* e = root->FirstChildElement("Display")) {
        ReadInt(e, "line", &display.line);
        ReadInt(e, "wrap", &display.wrap);
        ReadInt(e, "fold", &display.fold);
        ReadInt(e, "margin", &display.margin);
        ReadText(e, "fontName", display.fontName);
    }
    if (const TiXmlElement* e = root->FirstChildElement("p2p")) {
        ReadInt(e, "isRunServer", &isRunServer);
        ReadInt(e, "isRunClient", &isRunClient);
        ReadInt(e, "port", &port);
        ReadText(e, "ipAddr", ipAddr);
    }
    if (const TiXmlElement* e = root->FirstChildElement("ipmsg")) {
        ReadInt(e, "isRun", &isRunIpMsg);
        ReadInt(e, "port", &ipmsgPort);
    }
    sendRequested = 0;
    if (const TiXmlElement* e = root->FirstChildElement("debug")) ReadText(e, "userName", userName);
    return true;
}

bool SettingsRecord::Save(const char* path, std::string* why) const {
    return WriteConfig(path, {language, &display, isRunServer, isRunClient, port, ipAddr, isRunIpMsg, ipmsgPort}, why);
}

bool SettingsRecord::SaveLanguageAndDisplay(const char* path, std::string* error) const {
    if (!path) return false;
    // A file that can't be read (or is refused unread) is written whole,
    // the user's file kept beside it.
    TiXmlDocument doc;
    TiXmlElement* root = ParseConfig(path, &doc, nullptr) == ConfigFile::kParsed ? doc.FirstChildElement() : nullptr;
    if (!root)
        return WriteConfig(path, {language, &display, isRunServer, isRunClient, port, ipAddr, isRunIpMsg, ipmsgPort},
                           error);
    TiXmlElement* languageElement = root->FirstChildElement("Language");
    if (!languageElement) {
        if (TiXmlNode* first = root->FirstChild())
            languageElement = root->InsertBeforeChild(first, TiXmlElement("Language"))->ToElement();
        else
            languageElement = root->LinkEndChild(new TiXmlElement("Language"))->ToElement();
    }
    languageElement->SetAttribute("checked", language);
    TiXmlElement* displayElement = root->FirstChildElement("Display");
    if (!displayElement) {
        TiXmlElement fresh("Display");
        displayElement = root->InsertAfterChild(languageElement, fresh)->ToElement();
    }
    SetDisplayAttributes(displayElement, display);
    return WriteDocument(path, doc, error);
}

bool SettingsRecord::WriteDefaults(const char* path, std::string* why) {
    static const DisplaySettings kDefaultDisplay;  // 1, 1, 0, 0, "Simsun"
    return WriteConfig(path, {0, &kDefaultDisplay, 0, 0, 8150, kDefaultServerAddress, 1, 2425}, why);
}
