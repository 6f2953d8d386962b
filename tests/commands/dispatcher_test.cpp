// dispatch_command against the program's real set-up: states registered by
// setup_core_states over an SQLite file in a temporary directory, alsa-lib
// configured without a device so nothing plays.
#include "commands/dispatcher.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_state.h"
#include "commands/core_setup.h"
#include "commands/playback_commands.h"
#include "context/context_types.h"
#include "fixtures/alsa_fixture.h"
#include "fixtures/command_names.h"
#include "fixtures/recording_app.h"
#include "fixtures/temp_dir.h"
#include "fixtures/xvfb_fixture.h"
#include "storage/storage_state.h"

namespace lumivane::commands {
namespace {

using Json = nlohmann::ordered_json;
using test::AlsaFixture;
using test::RecordingApp;

// What one call did: whether the dispatcher took it, and every answer that
// reached the reply (a call is answered at most once).
struct Outcome {
  bool handled = false;
  std::vector<CommandAnswer> answers;
};

// Builds a CommandCall whose Reply appends each answer to a vector held by shared_ptr, runs
// dispatch_command, then copies out what was collected. The lambda captures the shared_ptr by
// value, so the vector lives as long as any copy of the Reply does.
Outcome dispatch(StateRegistry& registry, AppHandle& app, std::string name,
                 std::variant<Json, BytePayload> arguments) {
  Outcome outcome;
  auto answers = std::make_shared<std::vector<CommandAnswer>>();
  CommandCall call{std::move(name), std::move(arguments), Reply([answers](CommandAnswer answer) {
                     answers->push_back(std::move(answer));
                   })};
  outcome.handled = dispatch_command(call, registry, app);
  // The copy is taken when dispatch_command returns. An answer given later through a kept copy of
  // the Reply would reach the shared vector but not this Outcome.
  outcome.answers = *answers;
  return outcome;
}

// Keyed commands refuse this payload with their own bytes message. Commands without keys ignore
// it.
const BytePayload kBytes{0x7b, 0x7d};  // "{}" as bytes is still not JSON arguments

// Each test gets a fresh temporary directory and a registry filled by setup_core_states. It also
// gets a RecordingApp, no display, and alsa-lib with no device.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // If setup_core_states fails, the fatal assertion in SetUp makes gtest skip the test body. Its
    // error text is streamed into the failure.
    const auto ready = setup_core_states(registry_, data_.path() / "data");
    ASSERT_TRUE(ready.has_value()) << ready.error();
  }

  // The default is an empty JSON object. Commands without keys accept it; keyed ones refuse it as
  // a missing key.
  Outcome call(std::string name, std::variant<Json, BytePayload> arguments = Json::object()) {
    return dispatch(registry_, app_, std::move(name), std::move(arguments));
  }
  // Valid only after SetUp succeeded, because the pointer from try_get is dereferenced without a
  // check.
  audio::AudioState& audio() { return *registry_.try_get<audio::AudioState>(); }
  context::ContextState& context() { return *registry_.try_get<context::ContextState>(); }

  // Declared first, so every stream is gone before HOME is restored.
  std::unique_ptr<AlsaFixture> alsa_ = AlsaFixture::without_device();
  // No display: the probe fails and detection answers "Unknown".
  test::ScopedEnv no_display_{"DISPLAY", std::nullopt};
  test::TempDir data_;
  // Members are destroyed in reverse order, so the registry and whatever storage it holds go
  // before data_ removes the directory under them.
  StateRegistry registry_;
  // Records what commands do to the app. The Names test expects it to stay empty when nothing is
  // handled.
  RecordingApp app_;
};

// --- Names -------------------------------------------------------------------

TEST_F(Dispatcher, OnlyExactNamesAreHandled) {
  // Near misses of a real name: other letter case, a leading or trailing space, one letter short
  // or extra, and an empty name. One entry is built with an explicit length of 11, so the NUL is
  // part of the name rather than ending it.
  const std::vector<std::string> unknown = {"Get_status",
                                            "GET_STATUS",
                                            "get_status ",
                                            " get_status",
                                            "get_statu",
                                            "get_status_",
                                            std::string("get_status\0", 11),
                                            "",
                                            "set_pending_auth_state"};
  for (const auto& name : unknown) {
    const Outcome outcome = call(name);
    // The quotes around the name make leading and trailing spaces visible in the failure output.
    EXPECT_FALSE(outcome.handled) << '"' << name << '"';
    EXPECT_TRUE(outcome.answers.empty()) << '"' << name << '"';
  }
  // An unhandled name must not reach the app at all.
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(Dispatcher, EveryCommandOfTheTableAnswersOnce) {
  // All 29 commands, called without arguments: those with keys answer their
  // refusal, the others their result; each answers exactly once.
  for (const std::string_view name : test::kCommandNames) {
    const Outcome outcome = call(std::string(name));
    // A refusal also counts as handled. Only unknown names give false.
    EXPECT_TRUE(outcome.handled) << name;
    EXPECT_EQ(outcome.answers.size(), 1u) << name;
  }
}

// --- Refused arguments -------------------------------------------------------

struct Refusal {
  // Used both as the gtest parameter name (after cleaning below) and as the printed value.
  std::string label;
  std::string command;
  std::variant<Json, BytePayload> arguments;
  // The exact text the single error answer must carry.
  std::string error;
};

// Without this, gtest would print the variant as raw bytes; the label reads better in failures.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.label; }

// Inherits the Dispatcher fixture, so every parameter runs against its own fresh setup.
class RefusedArguments : public Dispatcher, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedArguments, AnswerTheReasonAndChangeNothing) {
  const Refusal& refusal = GetParam();
  // Snapshots taken before the call, so any partial apply by a refused command would show up as a
  // change.
  const float volume_before = audio().volume.get();
  const float carrier_before = audio().carrier_frequency.get();

  const Outcome outcome = call(refusal.command, refusal.arguments);

  ASSERT_TRUE(outcome.handled);
  ASSERT_EQ(outcome.answers.size(), 1u);
  // If the call unexpectedly succeeded, the dump shows what it answered.
  ASSERT_FALSE(outcome.answers[0].has_value()) << outcome.answers[0]->dump();
  EXPECT_EQ(outcome.answers[0].error(), refusal.error);
  EXPECT_EQ(audio().volume.get(), volume_before);
  EXPECT_EQ(audio().carrier_frequency.get(), carrier_before);
  // These are the defaults of a fresh setup. A refused set_manual_override must leave no override
  // and auto-detect on.
  auto detector = context().detector.lock();
  EXPECT_EQ(detector->manual_override.get(), std::nullopt);
  EXPECT_TRUE(detector->auto_detect_enabled.get());
}

// Shared by every case where the key is absent from the view of the dispatcher. That includes
// non-object JSON and a key in the wrong case, and also the argument check in DispatcherStates.
constexpr auto kVolumeMissing =
    "invalid args `volume` for command `set_volume`: command set_volume missing required key "
    "volume";

// Key names match case-sensitively and in camelCase for contextType. Values are not coerced: the
// text "0.1" is not read as a number, and null and true are type errors. A bytes payload has its
// own message, separate from the missing-key one.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RefusedArguments,
    ::testing::Values(
        Refusal{"bytes", "set_volume", kBytes,
                "invalid args `volume` for command `set_volume`: command set_volume expected a "
                "value for key "
                "volume but the IPC call used a bytes payload"},
        Refusal{"empty object", "set_volume", Json::object(), kVolumeMissing},
        Refusal{"array", "set_volume", Json::parse("[0.1]"), kVolumeMissing},
        Refusal{"string", "set_volume", Json("x"), kVolumeMissing},
        Refusal{"key in another case", "set_volume", Json::parse(R"({"Volume": 0.1})"),
                kVolumeMissing},
        Refusal{"snake-case key", "set_manual_override",
                Json::parse(R"({"context_type": "coding"})"),
                "invalid args `contextType` for command `set_manual_override`: command "
                "set_manual_override "
                "missing required key contextType"},
        Refusal{
            "number as text", "set_volume", Json::parse(R"({"volume": "0.1"})"),
            R"(invalid args `volume` for command `set_volume`: invalid type: string "0.1", expected f32)"},
        Refusal{"null", "set_volume", Json::parse(R"({"volume": null})"),
                "invalid args `volume` for command `set_volume`: invalid type: null, expected f32"},
        Refusal{"boolean", "set_carrier_frequency", Json::parse(R"({"freq": true})"),
                "invalid args `freq` for command `set_carrier_frequency`: invalid type: boolean "
                "`true`, "
                "expected f32"},
        Refusal{"number for text", "set_manual_override", Json::parse(R"({"contextType": 3})"),
                "invalid args `contextType` for command `set_manual_override`: invalid type: "
                "integer `3`, "
                "expected a string"}),
    [](const ::testing::TestParamInfo<Refusal>& param) {
      // gtest accepts only letters, digits and underscores in parameter names. For example "key in
      // another case" becomes "key_in_another_case" and "snake-case key" becomes "snake_case_key".
      std::string name;
      for (const char c : param.param.label)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// --- Accepted arguments ------------------------------------------------------

TEST_F(Dispatcher, VolumeTakesAnyNumberAndIgnoresOtherMembers) {
  // One set_volume call: its JSON text and the volume the audio state must then hold.
  struct Case {
    const char* arguments;
    float stored;
  };
  // The cases run in turn on one fixture, each overwriting the stored volume. 1 clamps to 0.25 and
  // -1 to 0. The unknown "extra" member is ignored, and each success answers JSON null.
  for (const Case c :
       {Case{R"({"volume": 1})", 0.25f}, Case{R"({"volume": 0.1, "extra": "x"})", 0.1f},
        Case{R"({"volume": -1})", 0.0f}, Case{R"({"volume": 0})", 0.0f}}) {
    const Outcome outcome = call("set_volume", Json::parse(c.arguments));
    ASSERT_EQ(outcome.answers.size(), 1u) << c.arguments;
    ASSERT_TRUE(outcome.answers[0].has_value()) << outcome.answers[0].error();
    EXPECT_TRUE(outcome.answers[0]->is_null()) << c.arguments;
    EXPECT_EQ(audio().volume.get(), c.stored) << c.arguments;
  }
  // 300 lies inside the carrier range and is stored unchanged.
  const Outcome carrier = call("set_carrier_frequency", Json::parse(R"({"freq": 300})"));
  ASSERT_TRUE(carrier.answers.at(0).has_value());
  EXPECT_EQ(audio().carrier_frequency.get(), 300.0f);
}

TEST_F(Dispatcher, TextResultsAndCommandErrorsPassThroughUnchanged) {
  // The value is matched regardless of letter case and answered in its canonical spelling,
  // "Coding".
  const Outcome forced = call("set_manual_override", Json::parse(R"({"contextType": "CODING"})"));
  ASSERT_TRUE(forced.answers.at(0).has_value()) << forced.answers[0].error();
  EXPECT_EQ(*forced.answers[0], Json("Coding"));

  // This refusal comes from the command itself, so it carries no "invalid args" prefix added by
  // the dispatcher.
  const Outcome unknown = call("set_manual_override", Json::parse(R"({"contextType": "Idle"})"));
  ASSERT_FALSE(unknown.answers.at(0).has_value());
  EXPECT_EQ(unknown.answers[0].error(), "Unknown: Idle");

  // resume_auto_detect has no keys, so the bytes payload is ignored and the mode name is answered.
  const Outcome resumed = call("resume_auto_detect", kBytes);
  ASSERT_TRUE(resumed.answers.at(0).has_value());
  EXPECT_EQ(*resumed.answers[0], Json("auto"));

  // With no device configured, the command's own error is passed on verbatim.
  const Outcome ping = call("ping_audio");
  ASSERT_FALSE(ping.answers.at(0).has_value());
  EXPECT_EQ(ping.answers[0].error(), "No output device found. Connect speakers or headphones.");
}

// Commands without keys never look at what comes with the call.
TEST_F(Dispatcher, CommandsWithoutKeysRunWhateverTheArguments) {
  // Covers bytes (filled and empty) and JSON that is not an object, none of which a keyed command
  // would accept.
  const std::vector<std::variant<Json, BytePayload>> payloads = {
      kBytes, BytePayload{}, Json::parse("[1, 2]"), Json("x"), Json(nullptr), Json(7)};
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const Outcome status = call("get_status", payloads[i]);
    ASSERT_TRUE(status.answers.at(0).has_value()) << i << ": " << status.answers[0].error();
    // The expected record is computed after the call from the same states, so the playing flag
    // left by earlier toggles is on both sides.
    EXPECT_EQ(*status.answers[0], to_json(get_status(audio(), context()))) << i;

    // Neither engine nor profile: the first call sets the player to play
    // (true), the next one pauses it (false), and so on.
    const Outcome toggled = call("toggle_playback", payloads[i]);
    ASSERT_TRUE(toggled.answers.at(0).has_value()) << i << ": " << toggled.answers[0].error();
    // i = 0 gives true, i = 1 false, i = 2 true, and so on up to i = 5 false.
    EXPECT_EQ(*toggled.answers[0], Json(i % 2 == 0)) << i;
  }
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const Outcome detected = call("detect_context", payloads[i]);
    ASSERT_TRUE(detected.answers.at(0).has_value()) << i;
    const Json& record = *detected.answers[0];
    // With DISPLAY unset, each payload yields the same "Unknown" record with a null url.
    EXPECT_EQ(record["app_name"], "Unknown") << i;
    EXPECT_EQ(record["window_title"], "Unknown") << i;
    EXPECT_TRUE(record["url"].is_null()) << i;
  }
}

TEST_F(Dispatcher, RecordsAreAnsweredInTheirJsonForm) {
  // detect_context both answers the record and stores it in the detector's last_context.
  const Outcome detected = call("detect_context");
  ASSERT_TRUE(detected.answers.at(0).has_value());
  const auto last = context().detector.lock()->last_context.get();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*detected.answers[0], context::to_json(*last));
  std::vector<std::string> keys;
  // ordered_json iterates in insertion order, so this pins the order in which the record's fields
  // are written.
  for (const auto& [key, value] : detected.answers[0]->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"context_type", "app_name", "window_title", "url",
                                            "detected_at"}));
}

// A frequency past the float range is refused before anything is stored. A
// row the program stored that way before holds an infinity; it lists with a
// frequency the page can send back, so the page's toggle (the listed record
// with `enabled` flipped) and delete still work on it.
TEST_F(Dispatcher, NonFiniteMappingFrequenciesAreRefusedAndOldOnesStayChangeable) {
  // Checks for exactly one answer and returns it. at(0) throws rather than reading past an empty
  // vector.
  const auto answer = [&](std::string name, Json arguments) {
    const Outcome outcome = call(std::move(name), std::move(arguments));
    EXPECT_EQ(outcome.answers.size(), 1u);
    return outcome.answers.at(0);
  };
  // 1e39 is above the largest float (about 3.4e38), so it cannot become a finite f32.
  const Json rule = Json::parse(R"({"pattern": "code", "pattern_type": "app",
      "context_type": "Coding", "beat_type": "Beta", "beat_frequency": 1e39, "enabled": true})");
  EXPECT_EQ(answer("save_mapping", {{"mapping", rule}}),
            CommandAnswer(std::unexpect,
                          "invalid args `mapping` for command `save_mapping`: invalid value: "
                          "floating point `1e39`, expected a finite f32"));
  // The refused save stored nothing.
  EXPECT_EQ(answer("get_mappings", Json::object()), CommandAnswer(Json::array()));

  // The row as the earlier save_mapping left it: the infinity bound as a REAL.
  auto& storage = *registry_.try_get<storage::StorageState>();
  {
    // The braces end what connection().lock() returned before any further command uses storage.
    auto db = storage.connection().lock();
    // A nullopt id inserts a new row. The infinite frequency goes straight to storage, bypassing
    // the dispatcher's check.
    ASSERT_TRUE(storage::save_mapping(*db, {std::nullopt, "code", "app", "Coding", "Beta",
                                            std::numeric_limits<float>::infinity(), true}));
    // typeof shows a REAL was stored. A value above 1e308 exceeds every finite double, so the row
    // holds an infinity; SQLite writes the true comparison as 1.
    ASSERT_EQ(db->execAndGet("SELECT typeof(beat_frequency) || ' ' || (beat_frequency > 1e308) "
                             "FROM context_mappings")
                  .getString(),
              "real 1");
  }
  const CommandAnswer listed = answer("get_mappings", Json::object());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  // The listing gives 0.0 for the infinity, a number the page can send back through save_mapping.
  EXPECT_EQ((*listed)[0]["beat_frequency"].dump(), "0.0");

  // The listed record keeps its id, so saving it updates the existing row instead of adding one.
  Json switched = (*listed)[0];
  switched["enabled"] = false;
  EXPECT_EQ(answer("save_mapping", {{"mapping", switched}}), CommandAnswer(nullptr));
  const CommandAnswer after = answer("get_mappings", Json::object());
  ASSERT_TRUE(after.has_value()) << after.error();
  // Exactly one row remains, equal to what was sent, with only enabled changed.
  EXPECT_EQ(after->dump(), Json::array({switched}).dump());
  {
    auto db = storage.connection().lock();
    // The resave replaced the stored infinity with the 0.0 that was listed.
    EXPECT_EQ(
        db->execAndGet("SELECT beat_frequency || ' ' || enabled FROM context_mappings").getString(),
        "0.0 0");
  }

  // Deleting by the listed id leaves the table empty.
  EXPECT_EQ(answer("delete_mapping", {{"id", switched["id"]}}), CommandAnswer(nullptr));
  EXPECT_EQ(answer("get_mappings", Json::object()), CommandAnswer(Json::array()));
}

// --- States ------------------------------------------------------------------

TEST(DispatcherStates, AMissingStateIsNamedAndTheCommandDoesNotRun) {
  // No fixture here; the registry starts empty. The no-device alsa set-up still makes ping_audio
  // fail the same way as above.
  auto alsa = AlsaFixture::without_device();
  RecordingApp app;
  StateRegistry empty;
  struct Case {
    const char* command;
    Json arguments;
    const char* error;
  };
  // Each error names the missing state and the command. The last case shows a missing key is
  // reported even though no state is managed.
  const Case cases[] = {
      {"get_status", Json::object(), "state `audio` is not managed for command `get_status`"},
      {"resume_auto_detect", Json::object(),
       "state `context` is not managed for command `resume_auto_detect`"},
      {"set_volume", Json::parse(R"({"volume": 0.1})"),
       "state `audio` is not managed for command `set_volume`"},
      // The arguments are read before any state is looked up.
      {"set_volume", Json::object(), kVolumeMissing},
  };
  for (const Case& c : cases) {
    const Outcome outcome = dispatch(empty, app, c.command, c.arguments);
    EXPECT_TRUE(outcome.handled) << c.command;
    ASSERT_EQ(outcome.answers.size(), 1u) << c.command;
    ASSERT_FALSE(outcome.answers[0].has_value()) << c.command;
    EXPECT_EQ(outcome.answers[0].error(), c.error);
  }

  // States are looked up in the table's order: audio, then context.
  StateRegistry audio_only;
  // get_status needs both states. With audio present, the error moves on to context.
  audio_only.manage(std::make_unique<audio::AudioState>());
  const Outcome status = dispatch(audio_only, app, "get_status", Json::object());
  ASSERT_FALSE(status.answers.at(0).has_value());
  EXPECT_EQ(status.answers[0].error(), "state `context` is not managed for command `get_status`");

  StateRegistry context_only;
  context_only.manage(std::make_unique<context::ContextState>());
  // detect_context has context here but is still refused for audio, which the table checks first.
  const Outcome detected = dispatch(context_only, app, "detect_context", Json::object());
  ASSERT_FALSE(detected.answers.at(0).has_value());
  EXPECT_EQ(detected.answers[0].error(),
            "state `audio` is not managed for command `detect_context`");
  // The tick did not run: nothing was stored.
  EXPECT_FALSE(context_only.try_get<context::ContextState>()
                   ->detector.lock()
                   ->last_context.get()
                   .has_value());

  // A command without states needs none.
  const Outcome ping = dispatch(empty, app, "ping_audio", Json::object());
  // ping_audio takes no state, so it runs on the empty registry and answers its device error.
  EXPECT_EQ(ping.answers.at(0).error(), "No output device found. Connect speakers or headphones.");
}

}  // namespace
}  // namespace lumivane::commands
