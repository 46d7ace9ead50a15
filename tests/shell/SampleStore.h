// A store of a few folders and documents for the window's tests and the
// screenshot script.
#pragma once

#include <map>
#include <string>

// Makes tarvel.dat in the current data folder (SetDataDirForTesting) with:
//   root
//   ├── Letters            (folder: letter.doc, budget.xls)
//   ├── Notes              (empty folder)
//   ├── Projects           (folder: Tarvel (folder: main.cpp, build.mak), plan.txt)
//   ├── report.pdf
//   └── todo.txt
// with its search index. Returns the keys by name.
std::map<std::string, int> MakeSampleStore();
