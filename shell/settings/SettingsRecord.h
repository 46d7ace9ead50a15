// The program's settings (read from and written to config.xml) and the state
// that the user-interface thread shares with the network threads. One
// instance lives in the application object.
#pragma once

#include "foundation/PeerRecords.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

struct DisplaySettings {
    int line = 1;
    int wrap = 1;
    int fold = 0;
    int margin = 0;
    char fontName[256] = "Simsun";
};

// A chat text waiting for the peer client: taken as one value under its lock.
struct ChatRequest {
    std::string sendTarget;  // peer name, at most 31 bytes
    std::string sendText;    // UTF-8
    int targetKey = 0;       // the peer's clientKey; 0: the user listed last under sendTarget
};

class SettingsRecord {
public:
    SettingsRecord();
    ~SettingsRecord();
    SettingsRecord(const SettingsRecord&) = delete;
    SettingsRecord& operator=(const SettingsRecord&) = delete;

    // The largest config.xml read (far above any real one) and the deepest
    // nesting of its elements (the parser recurses once per level).
    static constexpr std::uint64_t kMaxFileBytes = std::uint64_t(1) << 20;
    static constexpr int kMaxDepth = 64;

    // Reads config.xml; false (record unchanged) when missing, unreadable or
    // malformed. A file that is not a regular file, is larger than
    // kMaxFileBytes or nests deeper than kMaxDepth is refused unread; one
    // that can't be read or isn't valid XML is described with its line and
    // the parser's cause. Each comes with a message for the user in *problem
    // (UTF-8); the file stays as it is.
    bool Load(const char* path, std::string* problem = nullptr);
    // The writers below never write over a file the user has that this
    // program can't read as its settings (one Load refuses, missing and
    // empty files and non-regular ones aside): it is renamed to path +
    // ".bak" first, and when that fails nothing is written.
    //
    // Writes the configuration members through a new file renamed over the
    // old one; false (the old file intact) when it can't be written.
    bool Save(const char* path, std::string* why = nullptr) const;
    // Writes only the language and the display block into the file, every
    // other element and attribute as the file holds it; a missing or
    // unreadable file (or one Load refuses) is written whole from the
    // record. False, with the cause in *error, when the file can't be written.
    bool SaveLanguageAndDisplay(const char* path, std::string* error) const;
    // Writes the default file (fixed values, not the record's).
    static bool WriteDefaults(const char* path, std::string* why = nullptr);

    // --- configuration, in the order of config.xml ---
    int language = 0;
    DisplaySettings display;
    int isRunServer = 0;
    int isRunClient = 0;
    int port = 8150;
    char ipAddr[20] = "127.0.0.1";

    // --- shared with the network threads; each list has its own lock ---
    std::mutex joinedMutex;
    std::list<PeerUserRecord> joinedUsers;
    std::mutex leftMutex;
    std::list<PeerUserRecord> leftUsers;
    std::atomic<bool> pollerStopFlag{false};

    int isRunIpMsg = 1;
    int ipmsgPort = 2425;

    std::atomic<int> sendRequested{0};
    std::mutex sendMutex;
    ChatRequest chatRequest;  // guarded by sendMutex; complete before sendRequested is set

    char userName[32] = {};  // from "debug"/"userName"; read, never written

    std::mutex fetchedMutex;
    std::vector<PeerTreeItem> fetchedItems;
    std::atomic<bool> fetchDone{false};
};
