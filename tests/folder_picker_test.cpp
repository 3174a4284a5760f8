// The folder picker where no dialog can be shown: it must still answer once, with no folder,
// so the screen that asked is never left waiting.
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/folder_picker.hpp"

using namespace zorbel;

namespace {

// Runs in a child process: GTK's start-up decision holds for a whole process, and this one
// must not take the display away from other tests.
int answers_without_display() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    auto tx = std::make_shared<ResultsChannel>();
    desktop::pick_folder(tx, "/");
    for (int i = 0; i < 1000 && tx->empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto messages = tx->drain();
    if (messages.size() != 1) return 2;
    const auto* picked = std::get_if<msg::FolderPicked>(&messages.front());
    if (!picked) return 3;
    return picked->folder ? 4 : 0;
}

}  // namespace

TEST(FolderPicker, WithoutADisplayAnswersNone) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(answers_without_display());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
