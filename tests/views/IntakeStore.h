// A store whose documents came in through the intake: written to disk,
// text extracted, indexed and compressed into tarvel.dat, so that searches
// find them. For the panes' tests and the screenshot driver.
#pragma once

#include <string>

class IntakeStore {
public:
    // Files are written under filesFolder; the data folder is the caller's
    // (SetDataDirForTesting). Makes the schema with the root "TARVEL".
    explicit IntakeStore(std::string filesFolder);

    int AddFolder(int parentKey, const std::string& name);
    // Stores the bytes as the file "name" (name and extension from it);
    // 0 and a failed test expectation when the intake refuses it.
    int AddDocument(int parentKey, const std::string& fileName, const std::string& bytes);
    // A row whose text block is the given bytes: for damaged or unusual text.
    int AddRawDocument(int parentKey, const std::string& name, const std::string& ext, const std::string& text,
                       const std::string* block = nullptr);

private:
    std::string m_files;
    int m_serial = 0;
};

// The sample of the screenshot and the window tests: the root with
//   Projects/Tarvel/main.c, Projects/Tarvel/count.h, Projects/notes.txt,
//   Letters/letter.txt, readme.txt
// Returns the key of main.c.
int MakeSearchSample(IntakeStore& store);
