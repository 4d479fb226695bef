// Stands in for zenity in the end-to-end tests: the test copies it as "zenity" into a folder
// first on the program's PATH. Each call appends its arguments to "zenity-calls" beside it and
// answers with the content of "zenity-answer" (the path the test chose) on standard output,
// exit status 0, as zenity does when the user picks a file; without an answer it exits with 1,
// as zenity does when the user cancels.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    const fs::path dir = ec ? fs::current_path() : self.parent_path();
    {
        std::ofstream calls(dir / "zenity-calls", std::ios::app);
        for (int i = 1; i < argc; ++i) {
            calls << (i > 1 ? " " : "") << argv[i];
        }
        calls << "\n";
    }
    std::ifstream in(dir / "zenity-answer", std::ios::binary);
    if (!in) {
        return 1;
    }
    std::string answer((std::istreambuf_iterator<char>(in)), {});
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) {
        answer.pop_back();
    }
    std::cout << answer << "\n";
    return answer.empty() ? 1 : 0;
}
