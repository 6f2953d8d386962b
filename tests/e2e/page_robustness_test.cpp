// The page's bridge to the program under a storm of calls it must refuse:
// 10,000 calls from page script through window.__LUMIVANE_IPC__.invoke, in
// bursts of hundreds in flight at once. Random command names, near misses of
// the real names (carrying arguments that would change the program if the
// name were taken), real commands with arguments of the wrong type or not an
// object, 1 MB strings as names and values, arguments nested up to 100,000
// levels deep, values the page cannot turn into JSON at all, and text
// posted straight to the script message handler, nested a million deep.
//
// Every call must settle exactly once, and every one must be refused; the
// program must still run as the same process, answer get_status, and its
// status, preferences, mappings and usage log (as the commands answer them
// and as the database holds them) must be what they were before the storm.
//
// The calls are made from a seeded generator in the page, so a run can be
// repeated; the counts of resolved and rejected calls per kind, and a few
// of the refusal texts, are printed and recorded as test properties.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/program_data.h"
#include "e2e/program_fixture.h"
#include "e2e/program_texts.h"
#include "e2e/started_program_test.h"
#include "e2e/waiting.h"
#include "fixtures/command_names.h"

#ifndef LUMIVANE_PROGRAM_PATH
#error "LUMIVANE_PROGRAM_PATH must name the built program"
#endif

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;

// Must equal the sum of every count in kBatches, which the test checks through run_batch's running
// total: 2500+2100+3300+2000 = 9900 mixed calls plus 52+24+16+8 = 100 heavy ones gives 10000.
constexpr int kTotalCalls = 10000;
// The seed of the page's generator; printed, so a failing run can be made
// again with the same calls.
constexpr std::uint32_t kSeed = 0x5EED1234;

// The storm, in two scripts: the many small calls shuffled together and sent
// in waves of 500 in flight at once, then the heavy ones (1 MB strings, deep
// nesting, values without a JSON form, text posted to the handler itself)
// all in flight together.
struct Batch {
  // Shown only in the printed summary line of the batch.
  std::string_view name;
  // Each pair becomes one {kind, count} entry of the page script's plan, so each kind has to be a
  // key of the script's generators table.
  std::vector<std::pair<std::string_view, int>> counts;  // kind, number of calls
  // How many calls the page sends before awaiting them together: the 9900 mixed calls at 500 make
  // 19 full waves and a last one of 400, while the 100 heavy calls at 100 go out as a single wave.
  int wave = 0;
};
// The batches run in this order, one page script each, so the mixed calls have all settled before
// the heavy ones start and each batch's counts are reported on their own.
const std::vector<Batch> kBatches = {
    {"mixed",
     {{"random_names", 2500},
      {"near_miss_names", 2100},
      {"wrong_argument_types", 3300},
      {"non_object_arguments", 2000}},
     500},
    {"heavy",
     {{"unserializable", 52}, {"huge_strings", 24}, {"deep_nesting", 16}, {"raw_posts", 8}},
     100},
};

// Builds the calls of one batch, sends them and counts how each settles.
// Arguments: the batch's kinds and counts, the wave size, the seed, the
// real command names, a mapping id that exists, and the time after which
// the calls still unsettled are reported instead of waited for.
constexpr std::string_view kStorm = R"js(
const [plan, waveSize, seed, realNames, mappingId, guardMs] = arguments;
const done = arguments[arguments.length - 1];
const ipc = window.__LUMIVANE_IPC__;
const real = new Set(realNames);

// mulberry32: small, seeded, the same calls on every run.
let state = seed >>> 0;
const random = () => {
  state = (state + 0x6D2B79F5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];

const alphabet = [...'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-|:./\\\'"{}[] ',
  '\u00e9', '\u4e2d', '\u{1F600}', '\u0000', '\u001f', '\n', '\t', '\ud800', '\udfff', '\u200b',
  '\uffff', '\u0130'];
const randomText = (min, max) => {
  let text = '';
  for (let n = min + below(max - min + 1); n > 0; --n) text += pick(alphabet);
  return text;
};
const unreal = (make) => {
  for (;;) {
    const name = make();
    if (!real.has(name)) return name;
  }
};

const validMapping = (pattern) => ({pattern, pattern_type: 'app', context_type: 'Coding',
  beat_type: 'Beta', beat_frequency: 15, enabled: true});
const validUsage = {context_type: 'Coding', beat_type: 'Beta', app_name: 'storm', duration_secs: 60,
  timestamp: 1700000000};
// What each command would do something with, were the name taken: a near
// miss carries these.
const validArgs = {
  set_volume: {volume: 0.21},
  set_carrier_frequency: {freq: 333},
  save_pref: {key: 'volume', value: '0.9'},
  delete_mapping: {id: mappingId},
  save_mapping: {mapping: validMapping('near-miss')},
  set_manual_override: {contextType: 'Sleep'},
  acknowledge_safety: {readAndUnderstood: true, noListedConditions: true},
  log_usage: {log: validUsage},
  set_desktop_auth: {token: 'near-miss-token'},
  start_auth_server: {state: 'near-miss'},
  get_usage_stats: {days: 7},
};
const mutations = [
  (n) => n[0].toUpperCase() + n.slice(1),
  (n) => n.toUpperCase(),
  (n) => {
    const i = below(n.length);
    const c = n[i] === n[i].toUpperCase() ? n[i].toLowerCase() : n[i].toUpperCase();
    return n.slice(0, i) + c + n.slice(i + 1);
  },
  (n) => { const i = below(n.length); return n.slice(0, i) + n.slice(i + 1); },
  (n) => { const i = below(n.length + 1); return n.slice(0, i) + pick([...'abcdefghijklmnopqrstuvwxyz_']) + n.slice(i); },
  (n) => n + ' ', (n) => ' ' + n, (n) => n + '\n', (n) => '\t' + n, (n) => n + '\u0000',
  (n) => n + '\u200b', (n) => n.replaceAll('_', '-'), (n) => n.replaceAll('_', ''),
  (n) => n.replace('_', '__'), (n) => n + 's', (n) => n + '|', (n) => 'plugin:' + n,
  (n) => 'plugin:core|' + n, (n) => n.replace('e', '\u0435'),
];
const wrongModules = ['plugin:event|nope', 'plugin:nope|emit', 'plugin:Event|emit', 'plugin:event|Emit',
  'plugin:event|emit ', 'plugin:event', 'plugin:', 'plugin:|', 'plugin:|emit', 'plugin:event|',
  'Plugin:event|emit', 'plugin: event|emit', 'plugin:event||emit', 'plugin:window|nope',
  'plugin:app|nope', 'plugin:process|nope', 'plugin:event|emit|emit', 'PLUGIN:event|listen'];

// Real commands that would change the program, with arguments they must
// refuse. Any number is a volume or a carrier (they are clamped), so huge
// numbers go to the integer arguments.
const wrongTypes = [
  ['set_volume', {volume: '0.5'}], ['set_volume', {volume: 'abc'}], ['set_volume', {volume: [0.5]}],
  ['set_volume', {volume: {value: 0.5}}], ['set_volume', {volume: null}], ['set_volume', {volume: true}],
  ['set_volume', {}], ['set_volume', {Volume: 0.5}], ['set_volume', {' volume': 0.5}],
  ['set_carrier_frequency', {freq: 'abc'}], ['set_carrier_frequency', {freq: '250'}],
  ['set_carrier_frequency', {freq: [250]}], ['set_carrier_frequency', {freq: null}],
  ['set_carrier_frequency', {freq: false}], ['set_carrier_frequency', {frequency: 250}],
  ['save_pref', {key: 1, value: 'x'}], ['save_pref', {key: 'volume', value: 0.9}],
  ['save_pref', {key: 'volume', value: null}], ['save_pref', {key: null, value: 'x'}],
  ['save_pref', {key: ['volume'], value: '0.9'}], ['save_pref', {key: {}, value: 'x'}],
  ['save_pref', {key: 'volume'}], ['save_pref', {value: '0.9'}], ['save_pref', {Key: 'volume', value: '0.9'}],
  ['save_pref', {key: 'volume', value: true}], ['save_pref', {key: 'volume', value: ['0.9']}],
  ['delete_mapping', {id: String(mappingId)}], ['delete_mapping', {id: mappingId + 0.5}],
  ['delete_mapping', {id: null}], ['delete_mapping', {id: [mappingId]}], ['delete_mapping', {id: {id: mappingId}}],
  ['delete_mapping', {id: true}], ['delete_mapping', {id: 2 ** 64}], ['delete_mapping', {id: -(2 ** 64)}],
  ['delete_mapping', {id: 1e300}], ['delete_mapping', {Id: mappingId}], ['delete_mapping', {}],
  ['save_mapping', {mapping: {...validMapping('wrong-type'), pattern_type: 5}}],
  ['save_mapping', {mapping: {...validMapping('wrong-type'), enabled: 'yes'}}],
  ['save_mapping', {mapping: {...validMapping('wrong-type'), beat_frequency: '10'}}],
  ['save_mapping', {mapping: {...validMapping('wrong-type'), id: String(mappingId)}}],
  ['save_mapping', {mapping: {pattern: 'missing-fields'}}], ['save_mapping', {mapping: [1, 2]}],
  ['save_mapping', {mapping: 'mapping'}], ['save_mapping', {mapping: null}],
  ['save_mapping', {mapping: [null, 'too-long', 'app', 'Coding', 'Beta', 15, true, 'extra']}],
  ['save_mapping', {Mapping: validMapping('wrong-key')}],
  ['set_manual_override', {contextType: 5}], ['set_manual_override', {contextType: null}],
  ['set_manual_override', {contextType: ['Sleep']}], ['set_manual_override', {context_type: 'Sleep'}],
  ['set_manual_override', {contextType: 'Sleepy'}], ['set_manual_override', {contextType: ' Sleep'}],
  ['acknowledge_safety', {readAndUnderstood: 'true', noListedConditions: true}],
  ['acknowledge_safety', {readAndUnderstood: true, noListedConditions: 1}],
  ['acknowledge_safety', {readAndUnderstood: true}],
  ['acknowledge_safety', {read_and_understood: true, no_listed_conditions: true}],
  ['log_usage', {log: {...validUsage, duration_secs: '60'}}], ['log_usage', {log: {...validUsage, timestamp: 1.5}}],
  ['log_usage', {log: {...validUsage, app_name: null}}], ['log_usage', {log: [validUsage]}], ['log_usage', {Log: validUsage}],
  ['set_desktop_auth', {token: 5}], ['set_desktop_auth', {token: null}], ['set_desktop_auth', {Token: 'abc'}],
  ['start_auth_server', {state: 5}], ['start_auth_server', {state: null}], ['start_auth_server', {}],
  ['plugin:event|emit', {event: 5, payload: 'x'}], ['plugin:event|listen', {event: 'x', handler: '1'}],
  ['plugin:event|listen', {event: 'x', handler: -1}], ['plugin:event|unlisten', {event: 5, eventId: 1}],
];
const stateChanging = ['set_volume', 'set_carrier_frequency', 'save_pref', 'delete_mapping', 'save_mapping',
  'set_manual_override', 'toggle_playback', 'discomfort_stop', 'accept_safety_warning', 'enable_gamma',
  'confirm_gamma_warning', 'acknowledge_safety', 'resume_auto_detect', 'clear_desktop_auth', 'log_usage',
  'set_desktop_auth', 'start_auth_server', 'stop_auth_server', 'plugin:event|emit'];
const notObjects = [[], [0.5], [{volume: 0.5}], 'x', '', '{}', 42, 0, -1, 1e308, true, false, null];

// One MB of varied text (a random block repeated).
const block = randomText(1024, 1024).replace(/[\ud800-\udfff]/g, 'x');
const big = block.repeat(1024).slice(0, 1 << 20);
const bigPlain = 'n'.repeat(1 << 20);
const huge = [
  ['name', () => [bigPlain, {}]], ['name', () => [big, {}]], ['name', () => ['set_volume' + bigPlain, {volume: 0.21}]],
  ['name', () => ['plugin:event|' + bigPlain, {}]], ['name', () => ['plugin:' + bigPlain + '|emit', {event: 'x'}]],
  ['name', () => [bigPlain + 'get_status', {}]],
  ['value', () => ['set_volume', {volume: big}]], ['value', () => ['set_volume', {volume: [big]}]],
  ['value', () => ['set_carrier_frequency', {freq: bigPlain}]], ['value', () => ['save_pref', {key: big, value: 7}]],
  ['value', () => ['save_pref', {key: 7, value: big}]], ['value', () => ['save_pref', {key: 'volume', value: [bigPlain]}]],
  ['value', () => ['delete_mapping', {id: bigPlain}]],
  ['value', () => ['save_mapping', {mapping: {...validMapping(big), pattern_type: 5}}]],
  ['value', () => ['set_manual_override', {contextType: bigPlain}]],
  ['value', () => ['log_usage', {log: {...validUsage, app_name: big, duration_secs: 'x'}}]],
  ['value', () => ['set_desktop_auth', {token: [big]}]], ['value', () => ['plugin:event|emit', {event: 1, payload: big}]],
  ['key', () => ['set_volume', {[bigPlain]: 0.21}]], ['key', () => ['save_pref', {[big]: 'volume', value: '0.9'}]],
  ['args', () => ['set_volume', bigPlain]], ['args', () => ['toggle_playback', [big]]],
  ['key', () => [bigPlain, {[bigPlain]: bigPlain}]], ['value', () => ['acknowledge_safety', {readAndUnderstood: bigPlain, noListedConditions: true}]],
];

// Nested arrays or objects `depth` levels deep around `inner`, built without
// recursion.
const nestedArray = (depth, inner) => { let v = inner; for (let i = 0; i < depth; ++i) v = [v]; return v; };
const nestedObject = (depth, inner) => { let v = inner; for (let i = 0; i < depth; ++i) v = {a: v}; return v; };
const deep = [];
// 100,000 levels: more than the page's JSON.stringify may take; 20,000: text
// the page can write, so the nesting reaches the program's parser.
for (const depth of [100000, 20000]) {
  deep.push([`volume=array(${depth})`, () => ['set_volume', {volume: nestedArray(depth, 0.21)}]]);
  deep.push([`volume=object(${depth})`, () => ['set_volume', {volume: nestedObject(depth, 0.21)}]]);
  deep.push([`args=object(${depth})`, () => ['set_volume', nestedObject(depth, {volume: 0.21})]]);
  deep.push([`args=array(${depth})`, () => ['toggle_playback', nestedArray(depth, {})]]);
  deep.push([`mapping=array(${depth})`, () => ['save_mapping', {mapping: nestedArray(depth, validMapping('deep'))}]]);
  deep.push([`value=object(${depth})`, () => ['save_pref', {key: 'volume', value: nestedObject(depth, '0.9')}]]);
  deep.push([`payload=array(${depth}),event=1`, () => ['plugin:event|emit', {event: 1, payload: nestedArray(depth, 0)}]]);
  deep.push([`cmd=array(${depth})`, () => [nestedArray(depth, 'get_status'), {}]]);
}

const cyclic = {volume: 0.21};
cyclic.self = cyclic;
const unserializable = [
  ['bigint value', () => ['set_volume', {volume: 1n}]],
  ['cyclic args', () => ['set_volume', cyclic]],
  ['throwing toJSON', () => ['save_pref', {key: 'volume', value: {toJSON() { throw new Error('no JSON form'); }}}]],
  ['throwing getter', () => ['set_volume', {get volume() { throw new Error('no volume'); }}]],
  ['bigint name', () => [1n, {}]],
  ['name undefined', () => [undefined, {}]],
  ['name symbol', () => [Symbol('get_status'), {}]],
  ['name object', () => [{cmd: 'get_status'}, {}]],
  ['name null', () => [null, {}]],
  ['name number', () => [42, {}]],
  // JSON.stringify leaves out a member whose value is a function or a
  // symbol, so these arrive without arguments: a command that takes none
  // would run, one that needs them must refuse.
  ['args function', () => ['set_volume', () => 0.21]],
  ['args symbol', () => ['set_volume', Symbol('x')]],
];

// Text posted straight to the script message handler, without the bridge
// (and so without its key and its JSON.stringify): the program parses it
// before it can tell the call is not from its page, so nesting deeper than
// the page could ever write reaches the parser.
const handler = window.webkit.messageHandlers.lumivane_ipc;
const raw = [
  ['array(1000000)', () => '['.repeat(1000000) + ']'.repeat(1000000)],
  ['array(1000000) unclosed', () => '['.repeat(1000000)],
  ['object(100000)', () => '{"a":'.repeat(100000) + '0' + '}'.repeat(100000)],
  ['call with args.volume=array(100000), no key', () =>
    '{"cmd":"set_volume","args":{"volume":' + '['.repeat(100000) + '0.21' + ']'.repeat(100000) + '}}'],
  ['call with args=object(100000), wrong key', () =>
    '{"cmd":"set_volume","key":"wrong","args":' + '{"volume":'.repeat(100000) + '0.21' + '}'.repeat(100000) + '}'],
  ['call cut off inside object(100000)', () => '{"cmd":"get_status","args":' + '{"a":'.repeat(100000)],
  // A value that is not text is handed over by WebKit as it is. (WebKit
  // itself does not settle the post of a value nested 30,000 or more deep,
  // so none is sent here; the bridge only ever posts text.)
  ['not text: object', () => ({cmd: 'toggle_playback', args: {}, key: ''})],
  ['not text: number', () => 42],
];

const generators = {
  random_names: () => [unreal(() => randomText(0, 48)), pick([{}, {volume: 0.21}, validArgs.save_pref])],
  near_miss_names: () => {
    if (below(8) === 0) return [pick(wrongModules), {event: 'storm', payload: 1}];
    const base = pick(realNames);
    return [unreal(() => pick(mutations)(base)), validArgs[base] || {}];
  },
  wrong_argument_types: (i) => {
    if (below(10) === 0) return ['set_manual_override', {contextType: 'Nope' + randomText(1, 12)}];
    return wrongTypes[i % wrongTypes.length];
  },
  non_object_arguments: () => [pick(below(2) ? stateChanging : realNames), pick(notObjects)],
  huge_strings: (i) => huge[i % huge.length][1](),
  deep_nesting: (i) => deep[i % deep.length][1](),
  unserializable: (i) => unserializable[i % unserializable.length][1](),
  raw_posts: (i) => ({post: raw[i % raw.length][1]()}),
};
const labelOf = {
  huge_strings: (i) => huge[i % huge.length][0],
  deep_nesting: (i) => deep[i % deep.length][0],
  unserializable: (i) => unserializable[i % unserializable.length][0],
  raw_posts: (i) => raw[i % raw.length][0],
};

const preview = (text) => {
  const shown = JSON.stringify(String(text).slice(0, 100));
  return text.length > 100 ? `${shown}... (${text.length} chars)` : shown;
};
const describeName = (cmd) => (typeof cmd === 'string' ? preview(cmd) : typeof cmd);

const calls = [];
for (const {kind, count} of plan)
  for (let i = 0; i < count; ++i) calls.push({kind, make: () => generators[kind](i), label: labelOf[kind]?.(i)});
// Shuffle (Fisher-Yates) so kinds are mixed within every wave.
for (let i = calls.length - 1; i > 0; --i) {
  const j = below(i + 1);
  [calls[i], calls[j]] = [calls[j], calls[i]];
}

const settledCount = new Uint32Array(calls.length);
const kinds = {};
for (const {kind} of plan) kinds[kind] = {resolved: 0, rejected: 0, refusals: []};
const resolvedCalls = [];
const labelled = new Map();  // kind and label -> the refusals seen
let inFlight = 0;
let maxInFlight = 0;
let threwSync = 0;
let notPromise = 0;

const settle = (index, ok, detail) => {
  settledCount[index] += 1;
  inFlight -= 1;
  const call = calls[index];
  const counts = kinds[call.kind];
  if (ok) {
    counts.resolved += 1;
    if (resolvedCalls.length < 20)
      resolvedCalls.push({kind: call.kind, cmd: call.name, answer: preview(JSON.stringify(detail) ?? 'undefined')});
  } else {
    counts.rejected += 1;
    const text = preview(detail instanceof Error ? `${detail.name}: ${detail.message}` : String(detail));
    if (counts.refusals.length < 4 && !counts.refusals.includes(text)) counts.refusals.push(text);
    if (call.label) {
      const key = `${call.kind} [${call.label}]`;
      if (!labelled.has(key)) labelled.set(key, new Set());
      labelled.get(key).add(text);
    }
  }
};

const send = (index) => {
  const call = calls[index];
  const made = call.make();
  call.name = Array.isArray(made) ? describeName(made[0]) : 'posted ' + typeof made.post;
  inFlight += 1;
  maxInFlight = Math.max(maxInFlight, inFlight);
  let promise;
  try {
    promise = Array.isArray(made) ? ipc.invoke(made[0], made[1]) : handler.postMessage(made.post);
  } catch (error) {
    threwSync += 1;
    settle(index, false, error);
    return Promise.resolve();
  }
  if (!(promise instanceof Promise)) {
    notPromise += 1;
    settle(index, true, promise);
    return Promise.resolve();
  }
  return promise.then((value) => settle(index, true, value), (error) => settle(index, false, error));
};

const started = performance.now();
const storm = (async () => {
  for (let first = 0; first < calls.length; first += waveSize) {
    const wave = [];
    for (let i = first; i < Math.min(first + waveSize, calls.length); ++i) wave.push(send(i));
    await Promise.allSettled(wave);
  }
  return 'settled';
})();
const guard = new Promise((resolve) => setTimeout(() => resolve('guard'), guardMs));
Promise.race([storm, guard]).then(async (how) => {
  // A moment more, so an answer that came twice would be counted.
  await new Promise((resolve) => setTimeout(resolve, 300));
  let once = 0, never = 0, twice = 0;
  for (const count of settledCount) {
    if (count === 1) ++once; else if (count === 0) ++never; else ++twice;
  }
  done({total: calls.length, once, never, twice, threwSync, notPromise, maxInFlight,
        guardFired: how === 'guard', elapsedMs: Math.round(performance.now() - started),
        kinds, resolvedCalls,
        labelled: [...labelled].map(([call, refusals]) => ({call, refusals: [...refusals]}))});
}, (error) => done({failed: String(error)}));
)js";

// Each kind of state is taken twice, once through the commands as the page sees it and once
// straight from the database, so a change that reaches only one of them still fails the
// comparison.
struct Snapshot {
  // Compared as a whole JSON value, so any changed field fails.
  WireJson status;
  WireJson prefs;
  WireJson mappings;
  // A map of preference rows makes the comparison independent of the order the rows are read in.
  std::map<std::string, std::string> pref_rows;
  // Compared element by element, so a changed, added or removed row all show as a difference.
  std::vector<MappingRow> mapping_rows;
  // A usage row that any log_usage call managed to write would show here.
  std::vector<UsageRow> usage_rows;
};

// Each test starts the program from a seeded database with a fixed window in front, then talks to
// it through page(), reads its database through data() and its process through program().
class PageRobustnessTest : public StartedProgramTest {
 protected:
  // The window in front while the storm runs. Without one the context is
  // chosen by the hour (Ambient by day, SleepPrep at night), so get_status
  // would change by itself at 06:00 and 22:00; an editor is Coding at any hour.
  void SetUp() override {
    // kGateAndTourPassed is the seed the program starts from, and the FrontSpec gives the window
    // class and title that detection sees.
    start({.binary = LUMIVANE_PROGRAM_PATH,
           .seed = kGateAndTourPassed,
           .front = FrontSpec{"code", std::string(kEditorTitle)}});
  }

  // Every invoke goes through value(), so a refused get_status, get_prefs or get_mappings throws
  // here instead of leaving an empty value to compare.
  Snapshot snapshot() {
    return Snapshot{page().invoke("get_status").value(),
                    page().invoke("get_prefs").value(),
                    page().invoke("get_mappings").value(),
                    data().prefs(),
                    data().context_mappings(),
                    data().usage_logs()};
  }

  // Waits until get_status answers the same across a whole detection tick
  // (every 3 s): the start builds the Ambient tone and the page's first poll
  // retunes it to the editor's context, so the first answers may still move.
  // No field of get_status moves by itself after that (the tone's position
  // and the detection tick are not in it), so it is compared whole.
  void wait_for_steady_status() {
    // Each attempt reads get_status, sleeps 3.5 s, longer than one 3 s tick, and reads again, so
    // the 30 s limit allows only a handful of attempts before the message reports the latest
    // answer.
    ASSERT_TRUE(wait_until(
        [&] {
          const WireJson first = page().invoke("get_status").value();
          std::this_thread::sleep_for(3500ms);
          return page().invoke("get_status").value() == first;
        },
        30s))
        << "get_status does not settle: " << page().invoke("get_status").value().dump();
  }

  // Runs one batch of the storm in the page and checks how its calls settled.
  void run_batch(const Batch& batch, std::int64_t mapping_id, int& sent) {
    // The plan is an array of {kind, count} objects because the page script destructures each
    // entry by exactly those names.
    WireJson plan = WireJson::array();
    for (const auto& [kind, count] : batch.counts) {
      plan.push_back({{"kind", kind}, {"count", count}});
      // sent is a running total across batches that the test compares with kTotalCalls.
      sent += count;
    }
    // The argument order must match the script's destructuring: plan, wave size, seed, real
    // command names, mapping id and a 90 s guard; that guard plus the script's 300 ms grace stays
    // under the 120 s script timeout a Page sets, so pending calls are reported by the script
    // instead of the driver timing out.
    const WireJson result = page().driver().execute_async(
        kStorm, WireJson::array({plan, batch.wave, kSeed, kCommandNames, mapping_id, 90000}));
    // failed appears only when the step after the race rejected, and then there are no counts to
    // check.
    ASSERT_FALSE(result.contains("failed")) << result.dump();
    // total is the number of calls the script built, the sum of this batch's counts.
    const int total = result.at("total").get<int>();
    std::cout << "batch " << batch.name << ": " << total << " calls in waves of " << batch.wave
              << ", at most " << result.at("maxInFlight") << " in flight, "
              << result.at("elapsedMs") << " ms in the page\n";

    // guardFired means the waves had not all settled within 90 s, and never then counts the calls
    // still pending 300 ms after that.
    EXPECT_FALSE(result.at("guardFired").get<bool>())
        << result.at("never") << " calls still pending when the guard fired";
    // Every call falls in exactly one of once, never or twice, so this check and the two below
    // together prove each call settled a single time.
    EXPECT_EQ(result.at("once").get<int>(), total) << "calls that settled exactly once";
    EXPECT_EQ(result.at("never").get<int>(), 0) << "calls that never settled";
    EXPECT_EQ(result.at("twice").get<int>(), 0) << "calls that settled more than once";
    // A synchronous throw is counted as a rejection in the page, yet the call has to answer
    // through its promise, so it is flagged on its own.
    EXPECT_EQ(result.at("threwSync").get<int>(), 0) << "invoke threw instead of rejecting";
    // Such an answer is also counted as resolved in the page, so it fails the per-kind check below
    // as well.
    EXPECT_EQ(result.at("notPromise").get<int>(), 0) << "invoke answered something not a promise";

    // Only this batch's kinds appear, each with its resolved and rejected counts and up to four
    // distinct refusal texts.
    for (const auto& [kind, counts] : result.at("kinds").items()) {
      const int resolved = counts.at("resolved").get<int>();
      const int rejected = counts.at("rejected").get<int>();
      std::cout << "  " << kind << ": " << resolved << " resolved, " << rejected << " rejected\n";
      for (const auto& refusal : counts.at("refusals"))
        std::cout << "    refused: " << refusal.get<std::string>() << "\n";
      // Properties land in gtest's result output under names such as random_names.resolved and
      // random_names.rejected.
      RecordProperty(kind + ".resolved", resolved);
      RecordProperty(kind + ".rejected", rejected);
      // Every call of the storm has to be refused, so one resolved call of any kind fails here.
      EXPECT_EQ(resolved, 0) << kind << " calls that were taken";
    }
    // Only the labelled kinds (huge_strings, deep_nesting, unserializable, raw_posts) appear, and
    // only for rejected calls; each entry lists the distinct refusal texts seen for one label.
    for (const auto& call : result.at("labelled")) {
      const auto name = call.at("call").get<std::string>();
      for (const auto& refusal : call.at("refusals")) {
        const auto text = refusal.get<std::string>();
        std::cout << "  " << name << " refused: " << text << "\n";
        // Nesting the page can still write, and text posted to the handler,
        // must have reached the program and been refused there, not in the
        // page.
        if (name.find("(20000)") != std::string::npos || name.starts_with("raw_posts")) {
          // Refusal texts pass through the script's preview, which JSON-quotes them, and an Error
          // prints as its name and message, so a plain Error gives this start, while a TypeError
          // or RangeError raised in the page, or a rejection that is not an Error, starts
          // differently.
          EXPECT_TRUE(text.starts_with("\"Error: ")) << name << " was refused in the page";
        }
      }
    }
    // Holds at most 20 of the resolved calls, enough to show in the message which names and
    // answers got through.
    EXPECT_TRUE(result.at("resolvedCalls").empty())
        << "calls that were taken: " << result.at("resolvedCalls").dump(2);
  }
};

// Each field is compared on its own with its own label, so a failure names the view that changed.
void expect_same(const Snapshot& before, const Snapshot& after) {
  EXPECT_EQ(after.status, before.status) << "get_status";
  EXPECT_EQ(after.prefs, before.prefs) << "get_prefs";
  EXPECT_EQ(after.mappings, before.mappings) << "get_mappings";
  EXPECT_EQ(after.pref_rows, before.pref_rows) << "user_prefs rows";
  EXPECT_EQ(after.mapping_rows, before.mapping_rows) << "context_mappings rows";
  EXPECT_EQ(after.usage_rows, before.usage_rows) << "usage_logs rows";
}

TEST_F(PageRobustnessTest, TenThousandRefusedCallsSettleOnceAndChangeNothing) {
  // Two mappings, so that a delete with a malformed id has a row it could hit.
  for (const char* pattern : {"storm-editor", "storm-browser"}) {
    // The nested initializer lists build the JSON {mapping: {...}} that save_mapping takes, with
    // the same fields as the script's validMapping.
    const InvokeAnswer saved = page().invoke("save_mapping", {{"mapping",
                                                               {{"pattern", pattern},
                                                                {"pattern_type", "app"},
                                                                {"context_type", "Coding"},
                                                                {"beat_type", "Beta"},
                                                                {"beat_frequency", 15},
                                                                {"enabled", true}}}});
    // ok holds a value only when the command resolved, and the error text is printed otherwise.
    ASSERT_TRUE(saved.ok) << saved.error.value_or("");
  }
  // Waiting first keeps the start-up retune out of the before snapshot, so the later comparison
  // sees only what the storm did.
  wait_for_steady_status();
  const Snapshot before = snapshot();
  // Checks that the editor window in front took effect, since the steady status depends on it.
  ASSERT_EQ(before.status.at("context_type"), "Coding") << before.status.dump();
  // Exactly the two saved rows, so the seeded data holds no other mapping and a deletion of either
  // would show.
  ASSERT_EQ(before.mapping_rows.size(), 2u);
  // Handed to the page as mappingId, which the near-miss and malformed delete_mapping and
  // save_mapping calls carry, so they point at a row that exists.
  const std::int64_t mapping_id = before.mapping_rows.front().id;
  // Taken before the storm so that a restart between the two snapshots is caught below.
  const pid_t pid = program().program_pid();
  ASSERT_GT(pid, 0);
  // The printed seed lets a failing run be repeated with the same calls.
  std::cout << "seed " << kSeed << ", status before: " << before.status.dump() << "\n";

  int sent = 0;
  for (const Batch& batch : kBatches) run_batch(batch, mapping_id, sent);
  // Fails whenever kBatches and kTotalCalls drift apart.
  EXPECT_EQ(sent, kTotalCalls);

  // The same process still runs and answers.
  EXPECT_EQ(program().program_pid(), pid) << "the program is not the one that started";
  // Signal 0 sends nothing; kill returns 0 when the process exists and may be signalled.
  EXPECT_EQ(::kill(pid, 0), 0) << "the program's process is gone";
  // A direct check with a readable error, made before snapshot(), whose value() calls would only
  // throw.
  const InvokeAnswer status = page().invoke("get_status");
  ASSERT_TRUE(status.ok) << "get_status after the storm: " << status.error.value_or("");

  // The after snapshot uses the same commands and database reads as before, so every field has to
  // match.
  expect_same(before, snapshot());
}

}  // namespace
}  // namespace lumivane::test
