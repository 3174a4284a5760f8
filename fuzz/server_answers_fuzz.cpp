// What the launcher does with a parsed server answer: a game manifest, the patch-notes feed and
// the account API's answers. Besides crashes and sanitizer reports, it checks that what reaches the
// screen stays within its bounds: at most three cards, a name of bounded length, no control text.
//
// Input: byte 0 picks the HTTP status, byte 1 the API call; the rest is the JSON body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/account/account.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/server_json.hpp"
#include "core/base/settings.hpp"
#include "core/base/utf8_text.hpp"
#include "core/delivery/update_check.hpp"
#include "core/news/news.hpp"

namespace {

bool clean(const std::string& text) { return zorbel::clean_server_text(text) == text; }

void check_manifest(zorbel::Json manifest) {
    if (!zorbel::manifest_valid(manifest)) return;
    zorbel::trim_manifest_version(manifest);
    const zorbel::Json chosen = zorbel::apply_zst(manifest);
    const std::string game = zorbel::json_text(chosen, "game");
    if (zorbel::trim_unicode_space(game) != game) std::abort();
    (void)zorbel::json_size(chosen, "size");
    (void)zorbel::version_newer(game, "3.2.1");
    (void)zorbel::version_newer("3.2.1", game);
}

void check_news(const zorbel::Json& feed) {
    if (!feed.is_array()) return;
    zorbel::NewsState state;
    zorbel::apply_news_list(state, zorbel::msg::NewsLoaded{feed.get<std::vector<zorbel::Json>>(), 0});
    if (state.items.size() > zorbel::NEWS_MAX_ENTRIES) std::abort();
    for (const auto& item : state.items)
        if (!clean(item.title) || !clean(item.date) || !clean(item.version) || !clean(item.link)) std::abort();
}

void check_api_answer(std::uint16_t status, const char* kind, const zorbel::Json& body) {
    (void)zorbel::account_error_message(status, body);
    zorbel::AccountState state;
    state.account = {"17", "token", ""};
    zorbel::IniFile settings = zorbel::IniFile::parse("", zorbel::launcher_cfg_path());
    zorbel::apply_api_response(state, settings, zorbel::msg::ApiResponse{kind, status, body});
    if (zorbel::first_code_points(state.account.name, zorbel::ACCOUNT_NAME_LIMIT + 1).size() <
        state.account.name.size())
        std::abort();
    if (!clean(state.account.name) || !clean(state.dialog.message)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The account answers save "account.cfg": keep those writes in a folder of the fuzzer's own.
    static const std::string root = "/dev/shm/server_answers_fuzz_" + std::to_string(::getpid());
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::unsetenv("APPDATA");
    // Each run (and each replay of the corpus in the tests) leaves nothing behind.
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static constexpr std::uint16_t statuses[] = {0, 200, 201, 204, 400, 401, 403, 404, 409, 429, 500, 503};
    static constexpr const char* kinds[] = {"me", "login", "signup", "logout", "here"};
    const std::uint16_t status = statuses[data[0] % std::size(statuses)];
    const char* kind = kinds[data[1] % std::size(kinds)];
    const auto body = zorbel::parse_server_json(std::string_view(reinterpret_cast<const char*>(data + 2), size - 2));
    if (!body) return 0;
    check_manifest(*body);
    check_news(*body);
    check_api_answer(status, kind, *body);
    return 0;
}
