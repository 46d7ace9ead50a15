/*
 * Serves two fixed tables, built on their first call and shared by later callers: the toolbar's
 * buttons in display order, and a prompt and button label per command, parted by a newline.
 */
#include "shell/kit/Resource.h"

#include <map>

const std::vector<int>& ToolBarResource() {
    static const std::vector<int> buttons = {
        ID_NEW_FOLDER, ID_NEW_FILE,  ID_RENAME, ID_SEPARATOR, ID_DELETE, ID_VIEW_FILE,
        ID_DOWNLOAD,   ID_SEPARATOR, ID_OPTION, ID_INFO,      ID_EXIT,   ID_TOOLBAR_PLACEHOLDER,
    };
    return buttons;
}

QString LoadCommandString(int id) {
    static const std::map<int, const char*> strings = {
        {ID_NEW_FOLDER, "Create a new folder\nNew Folder"},
        {ID_NEW_FILE, "Create a new file\nNew File"},
        {ID_RENAME, "Rename folder or file\nRename"},
        {ID_DELETE, "Delete the existing folder or file\nDelete"},
        {ID_VIEW_FILE, "Open this file at temp directory\nView"},
        {ID_DOWNLOAD, "Download the file from database\nDownload"},
        {ID_OPTION, "Setting option\nOption"},
        {ID_INFO, "Application information\nInfo"},
        {ID_EXIT, "Exit Application\nExit"},
    };
    // Ids without an entry, such as ID_SEPARATOR, ID_TOOLBAR_PLACEHOLDER or the tree commands,
    // give an empty string, which leaves a toolbar button without a label.
    const auto it = strings.find(id);
    return it == strings.end() ? QString() : QString::fromLatin1(it->second);
}

QString ApplicationName() { return QStringLiteral("Tarvel"); }
