// tavo play: the host loop of a player, driven through the built-in fake backend. It ends at the
// end of the source, at --until, on a failed pump, or when nothing was presented or written for
// kStallMs of wall time (a source whose reads keep failing would otherwise be pumped for ever).
#include <yyjson.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli.hpp"
#include "json.hpp"

std::string play_summary(tavo_player *p, long long played_from);
std::string play_progress_extra(tavo_player *p, double *fraction, long long from, long long until);
std::string play_end_words(const std::string &reason);
bool play_end_failed(const std::string &reason);

namespace {

// Measured from the last change in activity(), not from the start, so it does not limit how long a
// source may play.
constexpr int64_t kStallMs = 5000;


// The --config object with key set to value (replacing one given there): an integer, or a
// string when text is not null.
std::string with_setting(const std::string &config, const char *key, int value, const char *text = nullptr) {
    // A document read by yyjson cannot be changed, so its root is copied into a mutable one. The
    // copy owns its strings, which is why the input document can be freed at once.
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = nullptr;
    if (!config.empty()) {
        yyjson_doc *in = yyjson_read(config.data(), config.size(), 0);
        root = yyjson_val_mut_copy(doc, yyjson_doc_get_root(in));
        yyjson_doc_free(in);
    }
    // Reached with an empty config, for which the setting goes into a new object.
    if (!root) root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    // Adding to a yyjson object does not look for an existing key, so the old one is removed
    // first. {"decode_threads":2} with 4 becomes {"decode_threads":4} and not an object with the
    // key twice. The key itself is not copied and must live until the text is written; the callers
    // pass literals.
    yyjson_mut_obj_remove_key(root, key);
    if (text) yyjson_mut_obj_add_strcpy(doc, root, key, text);
    else yyjson_mut_obj_add_int(doc, root, key, value);
    char *out_text = yyjson_mut_write(doc, 0, nullptr);
    std::string out = out_text ? out_text : config;
    free(out_text);
    yyjson_mut_doc_free(doc);
    return out;
}

// Presented frames, audio writes and dropped frames: any change is playback going on.
long long activity(const tavo_player *p) {
    int32_t frames = 0, dropped = 0, repeated = 0, overlays = 0;
    // The call fills four counters but only two enter the sum, so repeated frames and overlays
    // alone do not hold off the stall limit.
    tavo_fake_counters(p, &frames, &dropped, &repeated, &overlays);
    return static_cast<long long>(frames) + dropped;
}

// Reads the events waiting; the message of an end of playback is kept in *end_message.
void read_events(tavo_player *p, std::string *end_message) {
    // An empty string means that no event is waiting. If several "end" events arrive, the message
    // of the last one is kept.
    for (const char *e = tavo_next_event(p); *e; e = tavo_next_event(p)) {
        cli_json ev(e);
        if (cli_json_str(ev.root(), "event") == "end") *end_message = cli_json_str(ev.root(), "message");
    }
}

}  // namespace

int cmd_play(const tavo_args &args) {
    cli_cmd c("play", args);
    if (c.finished()) return c.exit_code();
    // Options are checked before the source is opened.
    std::string config, fake;
    double rate = 1.0, delay_ms = 0;
    // -1 stands for "no limit" in until and for "not given" in sub and sub2, as the readers leave
    // absent options untouched. seek starts at 0, which is also the starting point for the
    // progress and the summary.
    long long until = -1, seek = 0;
    int sub = -1, sub2 = -1, threads = 0;
    // The chain stops at the first malformed value, whose reader has already printed the message,
    // so one run reports one problem.
    if (!c.json_object("--config", &config) || !c.json_object("--fake", &fake) ||
        !c.integer("--threads", 0, 64, &threads) || !c.real("--rate", 0.0, 8.0, &rate) ||
        !c.seconds("--until", &until) || !c.seconds("--seek", &seek) || !c.integer("--sub", 0, INT32_MAX, &sub) ||
        !c.integer("--sub2", 0, INT32_MAX, &sub2) || !c.real("--sub-delay", -1e9, 1e9, &delay_ms))
        return c.exit_code();
    // The reader's range starts at 0, so 0 itself has to be refused here.
    if (c.has("--rate") && !(rate > 0.0)) return c.usage_error("--rate must be above 0, not '" + c.text("--rate") + "'");
    if (c.has("--keyframe") && !c.has("--seek")) return c.usage_error("--keyframe needs --seek");
    // These options win over the same key in --config, each one editing the result of the one
    // before. has() is tested rather than the value, so an explicit --threads 0 is passed on too.
    if (c.has("--threads")) config = with_setting(config, "decode_threads", threads);
    if (c.has("--alang")) config = with_setting(config, "audio_lang", 0, c.text("--alang").c_str());
    if (c.has("--slang")) config = with_setting(config, "sub_lang", 0, c.text("--slang").c_str());

    const std::string &file = c.operands()[0];
    cli_player owner = cli_open(file, config);
    tavo_player *p = owner.get();
    if (!p) return c.fail_player(nullptr, "cannot open " + file);
    // The backend, rate, subtitles, delay and seek are all set before tavo_play, so the first pump
    // already works with them. A failure in any of these steps ends the command before playback
    // starts.
    int32_t e = tavo_install_fake_backend(p, fake.empty() ? nullptr : fake.c_str());
    if (e < 0) return c.fail_player(p, "cannot install the fake backend", e);
    if (c.has("--rate") && (e = tavo_set_rate(p, rate)) < 0) return c.fail_player(p, "cannot set the rate", e);
    // One call covers both subtitle choices. The one not given, like video and audio, is passed as
    // unchanged and so keeps what the player has selected.
    if ((sub >= 0 || sub2 >= 0) &&
        (e = tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, sub >= 0 ? sub : TAVO_SELECT_UNCHANGED,
                         sub2 >= 0 ? sub2 : TAVO_SELECT_UNCHANGED)) < 0)
        return c.fail_player(p, "cannot select the subtitles", e);
    const std::string sub_file = c.text("--sub-file");
    if (!sub_file.empty()) {
        // The file must be added first, because the index this returns is what tavo_select takes.
        // Coming after --sub, it replaces that choice, while --sub2 stays as it was.
        int32_t index = tavo_add_external_subtitle(p, sub_file.c_str());
        if (index < 0) return c.fail_player(p, "cannot add " + sub_file, index);
        if ((e = tavo_select(p, TAVO_SELECT_UNCHANGED, TAVO_SELECT_UNCHANGED, index, TAVO_SELECT_UNCHANGED)) < 0)
            return c.fail_player(p, "cannot select " + sub_file, e);
    }
    // Milliseconds to ticks, 10000 to one: 250 ms is 2500000. The bounds of 1e9 ms give at most
    // 1e13 ticks, well within a long long.
    if (c.has("--sub-delay") && (e = tavo_set_subtitle_delay(p, std::llround(delay_ms * 10000.0))) < 0)
        return c.fail_player(p, "cannot set the subtitle delay", e);
    if (tavo_selected(p, TAVO_SELECTED_VIDEO) < 0 && tavo_selected(p, TAVO_SELECTED_AUDIO) < 0)
        return c.fail("no video or audio stream to play in " + file);
    if (c.has("--seek") && (e = tavo_seek(p, seek, c.has("--keyframe") ? 1 : 0)) < 0)
        return c.fail_player(p, "cannot seek to " + c.text("--seek") + " s", e);

    tavo_play(p);
    cli_progress progress("play");
    // The baseline for the stall check, so that time spent opening and seeking does not count
    // against the limit.
    long long last_activity = activity(p);
    int64_t last_activity_ms = cli_monotonic_ms();
    std::string end_message;
    for (;;) {
        const int32_t r = tavo_pump(p, 10);
        // Read before the result is looked at, so that an end message arriving with the last pump
        // is not lost when the loop breaks.
        read_events(p, &end_message);
        if (r < 0) {
            // The line is erased first; otherwise the message would be written onto it, both being
            // on standard error.
            progress.finish();
            return c.fail_player(p, "playback failed", r);
        }
        if (r == TAVO_PUMP_ENDED) break;
        if (until >= 0 && tavo_clock_now(p) > until) break;
        const int64_t now = cli_monotonic_ms();
        const long long a = activity(p);
        if (a != last_activity) {
            last_activity = a;
            // Any change restarts the wait. With the last change seen at 1000 ms, the first pass
            // at or after 6000 ms without another one gives up, even though the pumps themselves
            // report no error.
            last_activity_ms = now;
        } else if (now - last_activity_ms >= kStallMs) {
            progress.finish();
            return c.fail("nothing was presented or written for " + std::to_string(kStallMs / 1000) +
                          " s: " + cli_reason(tavo_last_error(p), tavo_last_error_code(p)));
        }
        // Asking first saves working out the fraction and the text on passes that would not
        // redraw.
        if (progress.due()) {
            double fraction = 0;
            const std::string extra = play_progress_extra(p, &fraction, seek, until);
            progress.update(fraction, extra);
        }
    }
    progress.finish();
    // Reaching the end or --until is not enough for success: a run in which nothing was counted
    // fails here, before a summary is printed.
    if (activity(p) == 0) {
        const char *why = tavo_last_error(p);
        return c.fail(std::string("nothing was presented or written") + (why[0] ? std::string(": ") + why : ""));
    }
    // The reason is taken as a string of its own before the output below. The summary or JSON is
    // printed even when the input failed, so a caller can get both output and exit code 1.
    const std::string reason = cli_json_str(cli_json(tavo_status_json(p)).root(), "end_reason");
    if (c.has("--json")) printf("%s\n", tavo_status_json(p));
    else printf("%s\n", play_summary(p, seek).c_str());
    // Playback that ended because the input failed is a failure, whatever was played before.
    if (play_end_failed(reason))
        return c.fail("the input failed: " + play_end_words(reason) + (end_message.empty() ? "" : ": " + end_message));
    return CLI_OK;
}
