// tarvel-extract: the text reader the program starts for each document
// (platform/TextReader.h).
#include "platform/TextReader.h"

int main(int argc, char** argv) { return TextReaderMain(argc, argv); }
