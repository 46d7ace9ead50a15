// Command ids, the toolbar's button list and the command strings.
#pragma once

#include <QString>
#include <vector>

enum CommandId : int {
    ID_SEPARATOR = 0,
    IDOK = 1,  // Enter in the search box
    ID_NEW_FOLDER = 32778,
    ID_NEW_FILE = 32786,
    ID_RENAME = 32787,
    ID_DELETE = 32788,
    ID_VIEW_FILE = 32789,
    ID_DOWNLOAD = 32790,
    ID_OPTION = 32791,
    ID_INFO = 32792,
    ID_EXIT = 32793,
    ID_TOOLBAR_PLACEHOLDER = 32771,
    ID_ADD_FILE = 32777,

    ID_TREE_NEW_FOLDER = 32781,
    ID_TREE_NEW_DOCUMENT = 32782,
    ID_TREE_RENAME = 32774,
    ID_TREE_DELETE = 32775,
    ID_TREE_VIEW = 32794,
    ID_TREE_DOWNLOAD = 32776,
    ID_TREE_SEND_MESSAGE = 32796,

    IDC_SEARCH = 1013,
    ID_PANE_PROGRESS = 1014,
    ID_PANE_SEARCHTIME = 1015,
    ID_INDICATOR_CAPS = 0xE701,
    ID_INDICATOR_NUM = 0xE702,
    ID_INDICATOR_SCRL = 0xE703,

    AFX_IDW_PANE_FIRST = 0xE900,
    AFX_IDW_PANE_LAST = 0xE9FF,
};

// Toolbar 128: command ids in button order, 0 for a separator.
const std::vector<int>& ToolBarResource();

// The string resource of a command id; empty when it has none.
QString LoadCommandString(int id);

// The application's name (also the caption of its message boxes).
QString ApplicationName();
