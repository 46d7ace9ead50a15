#include "shell/settings/SettingsRecord.h"

#include <tinyxml.h>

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

// Writes the printed document ourselves so that a short write or a failing
// close is reported, not only a failing open.
bool WriteDocument(const char* path, const TiXmlDocument& doc, std::string* error) {
    TiXmlPrinter printer;
    doc.Accept(&printer);
    FILE* file = std::fopen(path, "wb");
    if (!file) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    const size_t size = printer.Size();
    const bool written = std::fwrite(printer.CStr(), 1, size, file) == size;
    const int writeError = written ? 0 : errno;
    const bool closed = std::fclose(file) == 0;
    const int closeError = closed ? 0 : errno;
    if (written && closed) return true;
    if (error) *error = std::strerror(writeError ? writeError : closeError ? closeError : EIO);
    return false;
}

void SetDisplayAttributes(TiXmlElement* display, const DisplaySettings& values) {
    display->SetAttribute("line", values.line);
    display->SetAttribute("wrap", values.wrap);
    display->SetAttribute("fold", values.fold);
    display->SetAttribute("margin", values.margin);
    display->SetAttribute("fontName", values.fontName);
}

bool WriteConfig(const char* path, const ConfigValues& v, std::string* error = nullptr) {
    if (!path) return false;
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

// Copies at most width - 1 bytes, shortened so that no UTF-8 character is cut.
void ReadText(const TiXmlElement* element, const char* name, char* member, size_t width) {
    const char* text = element->Attribute(name);
    if (!text) return;
    const size_t length = std::strlen(text);
    size_t n = length < width - 1 ? length : width - 1;
    if (n < length) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(member, text, n);
    member[n] = '\0';
}

template <size_t N>
void ReadText(const TiXmlElement* element, const char* name, char (&member)[N]) {
    ReadText(element, name, member, N);
}

}  // namespace

SettingsRecord::SettingsRecord() = default;

SettingsRecord::~SettingsRecord() = default;

bool SettingsRecord::Load(const char* path) {
    if (!path) return false;
    TiXmlDocument doc;
    if (!doc.LoadFile(path)) return false;
    const TiXmlElement* root = doc.FirstChildElement();
    if (!root) return false;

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

bool SettingsRecord::Save(const char* path) const {
    return WriteConfig(path, {language, &display, isRunServer, isRunClient, port, ipAddr, isRunIpMsg, ipmsgPort});
}

bool SettingsRecord::SaveLanguageAndDisplay(const char* path, std::string* error) const {
    if (!path) return false;
    TiXmlDocument doc;
    TiXmlElement* root = doc.LoadFile(path) ? doc.FirstChildElement() : nullptr;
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

bool SettingsRecord::WriteDefaults(const char* path) {
    static const DisplaySettings kDefaultDisplay;  // 1, 1, 0, 0, "Simsun"
    return WriteConfig(path, {0, &kDefaultDisplay, 0, 0, 8150, kDefaultServerAddress, 1, 2425});
}
