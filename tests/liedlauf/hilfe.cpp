/*
 * Builds PSID files in memory, puts them into a folder that belongs to this process, and runs the
 * program under test with its output captured. A test fills a Kopf, turns it into bytes with
 * psid_bauen, stores them under a path from temp_pfad and passes that path to laufen. The folder
 * name derives from the process id, and a static object removes the folder when the process ends.
 */
#include "hilfe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

extern char** environ;

std::vector<u8> psid_bauen(const Kopf& k) {
    size_t size = k.size;
    // The file may be smaller than the header on purpose: with size 100 and no data it stays at
    // 100 bytes, and header fields past the end are skipped.
    if (!k.data.empty() && k.offset + k.data.size() > size) size = k.offset + k.data.size();
    std::vector<u8> d(size, 0);
    auto be16 = [&](size_t at, u16 v) {
        if (at + 1 < d.size()) {
            d[at] = (u8)(v >> 8);
            d[at + 1] = (u8)v;
        }
    };
    for (int i = 0; i < 4 && i < (int)d.size(); i++) d[i] = (u8)k.magic[i];
    be16(4, k.version);
    be16(6, k.offset);
    be16(8, k.load);
    be16(10, k.init);
    be16(12, k.play);
    be16(14, k.songs);
    be16(16, k.start);
    be16(18, (u16)(k.speed >> 16));
    be16(20, (u16)k.speed);
    for (size_t i = 0; k.title[i] && i < 32 && 0x16 + i < d.size(); i++)
        d[0x16 + i] = (u8)k.title[i];
    be16(0x76, k.flags);
    if (d.size() > 0x7B) {
        d[0x7A] = k.sid2;
        d[0x7B] = k.sid3;
    }
    for (size_t i = 0; i < k.data.size(); i++) d[k.offset + i] = k.data[i];
    return d;
}

static std::string temp_dir() {
    const char* base = getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/liedlauf-test-" +
           std::to_string(getpid());
}

std::string temp_pfad(const std::string& name) {
    const std::string dir = temp_dir();
    mkdir(dir.c_str(), 0700);
    return dir + "/" + name;
}

// The temporary folder of a test process holds plain files only; it goes
// when the process ends.
namespace {
struct Aufraeumen {
    ~Aufraeumen() {
        const std::string dir = temp_dir();
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') unlink((dir + "/" + e->d_name).c_str());
            closedir(d);
        }
        // rmdir takes only an empty directory, so the files have to go first.
        rmdir(dir.c_str());
    }
} aufraeumen;
} // namespace

void datei_schreiben(const std::string& pfad, const std::vector<u8>& d) {
    FILE* f = fopen(pfad.c_str(), "wb");
    if (!f) return;
    if (!d.empty()) fwrite(d.data(), 1, d.size(), f);
    fclose(f);
}

std::string datei_lesen(const std::string& pfad) {
    std::string s;
    FILE* f = fopen(pfad.c_str(), "rb");
    if (!f) return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

Ergebnis laufen(const std::vector<std::string>& args) {
    static int zaehler = 0;
    zaehler++;
    const std::string out = temp_pfad("out" + std::to_string(zaehler));
    const std::string err = temp_pfad("err" + std::to_string(zaehler));
    std::vector<char*> argv;
    std::string prog = LL_PROGRAMM;
    argv.push_back(&prog[0]);
    // argv holds pointers into these copies, so kopie and prog have to live until the spawn, and
    // kopie must not grow once the pointers are taken.
    std::vector<std::string> kopie = args;
    for (auto& a : kopie) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    Ergebnis e;
    if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        // A signal becomes 128 plus its number, 139 for signal 11, so a crash is not mistaken for
        // a low exit code; if the spawn fails, rc stays -1.
        e.rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    e.out = datei_lesen(out);
    e.err = datei_lesen(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return e;
}
