// Writes the virtual scanner's built-in page text to a file: the reference
// against which the end-to-end test measures recognition.
#include <scansim/media.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: page_text FILE\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << scansim::default_page_text();
    out.close();
    return out ? 0 : 1;
}
