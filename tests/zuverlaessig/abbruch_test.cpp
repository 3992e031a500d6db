// Killing the headless machine with SIGKILL right after a program's sector
// write: the disk image must already hold the written sectors, because every
// write command reaches the host file before the write to $C900 returns.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string temp_ordner() {
    char t[] = "/tmp/zv_abbruch_XXXXXX";
    return mkdtemp(t) ? t : "";
}

std::vector<unsigned char> lesen(const std::string& p) {
    std::vector<unsigned char> d;
    FILE* f = fopen(p.c_str(), "rb");
    if (!f) return d;
    int c;
    while ((c = fgetc(f)) != EOF) d.push_back((unsigned char)c);
    fclose(f);
    return d;
}

TEST(Abbruch, SektorenSindNachSigkillImImage) {
    const std::string dir = temp_ordner();
    ASSERT_FALSE(dir.empty());
    const std::string img = dir + "/eins.img";
    {
        // 32 sectors of $E5, as a freshly formatted disk.
        std::vector<unsigned char> leer(32 * 512, 0xE5);
        FILE* f = fopen(img.c_str(), "wb");
        ASSERT_TRUE(f);
        ASSERT_EQ(fwrite(leer.data(), 1, leer.size(), f), leer.size());
        fclose(f);
    }
    const int in = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_GE(inotify_add_watch(in, img.c_str(), IN_MODIFY), 0);

    std::vector<std::string> args = {ZV_LAUF, "--roms",   ZV_ROMS,      "--disk1",
                                     img,     "--run",    ZV_SCHREIBER, "--run-bild",
                                     "60",    "--bilder", "100000000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);

    // The first change of the image is the program's write command; the
    // machine dies at once, with no chance to close or flush anything.
    struct pollfd p = {in, POLLIN, 0};
    const int bereit = poll(&p, 1, 120000);
    kill(pid, SIGKILL);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    close(in);
    ASSERT_EQ(bereit, 1) << "das Programm hat in 120 s nicht geschrieben";
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "Status " << st;

    const std::vector<unsigned char> d = lesen(img);
    ASSERT_EQ(d.size(), 32u * 512);
    int falsch = 0;
    for (size_t s = 0; s < 32; s++)
        for (size_t i = 0; i < 512; i++) {
            unsigned char soll = 0xE5;
            if (s >= 3 && s < 19) soll = (unsigned char)((s - 3) * 0x1D + i);
            if (d[s * 512 + i] != soll && falsch++ < 5)
                ADD_FAILURE() << "Sektor " << s << " Byte " << i << ": " << int(d[s * 512 + i])
                              << " statt " << int(soll);
        }
    EXPECT_EQ(falsch, 0);
    unlink(img.c_str());
    rmdir(dir.c_str());
}

} // namespace
