/*
 * Drives the program's page through WebDriver by running small page scripts, each built as the
 * shared helper block followed by a body, and turning their JSON answers into values, elements or
 * exceptions. Element lookups demand exactly one match and throw with the page's text otherwise,
 * and the wait_ methods poll a check every 100 ms through a private wait_until that tolerates
 * WebDriver errors until its deadline. record_first_sight has to run before wait_for_first_sight,
 * which only reads what the page's observer stored. Commands reach the program through one async
 * script that awaits each invoke in turn.
 */
#include "e2e/page.h"

#include <stdexcept>
#include <thread>

namespace lumivane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The constructor hands this to the session, so it has to outlast the slowest single script, such
// as a long invoke_times run.
constexpr int kScriptTimeoutMs = 120'000;
constexpr auto kPollEvery = 100ms;
// How long tick_checkbox waits for a click to show up as a ticked box before it throws.
constexpr auto kTickLimit = 5s;

// Shared by every script below: white space collapsed, whether an element
// is rendered, accessible names, labels of tick boxes, the deepest rendered
// element that shows a text.
constexpr std::string_view kHelpers = R"js(
const norm = (text) => (text || '').replace(/\s+/g, ' ').trim();
const rendered = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
const textOfIds = (ids) => ids.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
const nameOf = (el) => {
  const labelledBy = el.getAttribute('aria-labelledby');
  if (labelledBy) return norm(textOfIds(labelledBy));
  const label = el.getAttribute('aria-label');
  if (label) return norm(label);
  if (el.tagName === 'INPUT') return norm(el.value);
  return norm(el.textContent) || norm(el.getAttribute('title'));
};
const buttonsNamed = (name) =>
  [...document.querySelectorAll('button, [role=button], input[type=button], input[type=submit]')]
    .filter((el) => rendered(el) && nameOf(el) === name);
const labelOf = (el) => {
  const parts = [];
  const labelledBy = el.getAttribute('aria-labelledby');
  if (labelledBy) parts.push(textOfIds(labelledBy));
  if (el.getAttribute('aria-label')) parts.push(el.getAttribute('aria-label'));
  if (el.labels) for (const label of el.labels) parts.push(label.textContent);
  return norm(parts.join(' '));
};
const boxesLabelled = (text) =>
  [...document.querySelectorAll('input[type=checkbox], [role=checkbox]')]
    .filter((el) => (rendered(el) || [...(el.labels || [])].some(rendered)) && labelOf(el).includes(text));
const isTicked = (el) => el.tagName === 'INPUT' ? el.checked : el.getAttribute('aria-checked') === 'true';
const deepestShowing = (text) => {
  const showing = [...document.querySelectorAll('body *')]
    .filter((el) => norm(el.textContent).includes(text) && rendered(el));
  return showing.filter((el) => ![...el.children].some((child) => norm(child.textContent).includes(text)))[0] || null;
};
)js";

// Every call puts the whole helper block in front of the body, so each body can use norm,
// buttonsNamed and the rest without defining them.
std::string script(std::string_view body) { return std::string(kHelpers) + std::string(body); }

// Mirrors the page's norm on the C++ side for ASCII white space: a pending space is written only
// before a later non-blank and never while out is still empty, so runs become one space and both
// ends are trimmed; "  a  b " becomes "a b".
std::string collapsed(std::string_view text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

InvokeAnswer answer_from(const WireJson& json) {
  InvokeAnswer answer;
  // An object with ok wins even when it also carries error, and ok may hold JSON null, which still
  // means success because the script turns undefined into null; any other shape becomes an error
  // holding the raw answer.
  if (json.is_object() && json.contains("ok"))
    answer.ok = json.at("ok");
  else if (json.is_object() && json.contains("error") && json.at("error").is_string())
    answer.error = json.at("error").get<std::string>();
  else
    answer.error = "unexpected answer from the page: " + json.dump();
  return answer;
}

// The last argument is the callback WebDriver hands to an async script; each invoke is awaited
// before the next starts, and each outcome is wrapped as {ok} or {error}, so one refusal does not
// stop the rest.
constexpr std::string_view kInvokeTimes = R"js(
const [cmd, args, count, done] = [arguments[0], arguments[1], arguments[2], arguments[arguments.length - 1]];
(async () => {
  const answers = [];
  for (let i = 0; i < count; ++i) {
    try {
      const value = await window.__LUMIVANE_IPC__.invoke(cmd, args);
      answers.push({ok: value === undefined ? null : value});
    } catch (error) {
      answers.push({error: error instanceof Error ? error.message : String(error)});
    }
  }
  done(answers);
})();
)js";

}  // namespace

const WireJson& InvokeAnswer::value() const {
  // answer_from sets either ok or error in each branch, so the fallback text only appears for an
  // answer built some other way.
  if (!ok) throw std::runtime_error("the command failed: " + error.value_or("(no answer)"));
  return *ok;
}

Page::Page(WebDriverClient& driver) : driver_(driver) {
  driver_.set_timeouts(kScriptTimeoutMs, std::nullopt);
}

template <class Check>
void Page::wait_until(Check check, std::chrono::milliseconds limit, const std::string& what) {
  // The check runs at least once even with a zero limit, and the deadline is tested only after a
  // failed check, so a check that turns true on its last poll still counts.
  const auto deadline = Clock::now() + limit;
  std::string last_error;
  for (;;) {
    try {
      if (check()) return;
    } catch (const WebDriverError& error) {
      // The document may be replaced under a script; ask again.
      last_error = error.what();
    }
    if (Clock::now() >= deadline) {
      std::string shown;
      try {
        // Reading the text can fail for the same reason as the check, so that failure goes into
        // the message instead of replacing the timeout.
        shown = text();
      } catch (const std::exception& error) {
        shown = std::string("(unreadable: ") + error.what() + ")";
      }
      throw std::runtime_error(what + "\n--- the page shows ---\n" + shown +
                               (last_error.empty() ? "" : "\n--- last error ---\n" + last_error));
    }
    std::this_thread::sleep_for(kPollEvery);
  }
}

std::string Page::text() {
  // The body guard covers a document that has no body yet; any answer that is not a string reads
  // as empty text.
  const WireJson shown = driver_.execute("return document.body ? document.body.innerText : '';");
  return shown.is_string() ? shown.get<std::string>() : std::string();
}

bool Page::shows_text(std::string_view wanted) {
  // Both sides are collapsed, so a wanted text with a line break matches the same words rendered
  // on one line.
  return collapsed(text()).find(collapsed(wanted)) != std::string::npos;
}

void Page::wait_for_text(std::string_view wanted, std::chrono::milliseconds limit) {
  wait_until([&] { return shows_text(wanted); }, limit,
             "the page did not show \"" + std::string(wanted) + "\"");
}

void Page::wait_for_text_gone(std::string_view wanted, std::chrono::milliseconds limit) {
  wait_until([&] { return !shows_text(wanted); }, limit,
             "the page still shows \"" + std::string(wanted) + "\"");
}

bool Page::has_button(std::string_view name) {
  // Counts rendered matches, and any count above zero is enough here, whereas button() throws when
  // there is more than one.
  return driver_
             .execute(script("return buttonsNamed(norm(arguments[0])).length;"),
                      WireJson::array({std::string(name)}))
             .get<int>() > 0;
}

WireJson Page::button(std::string_view name) {
  const WireJson found = driver_.execute(script("return buttonsNamed(norm(arguments[0]));"),
                                         WireJson::array({std::string(name)}));
  // Both zero and several matches fail, so an ambiguous name is reported instead of one of the
  // matches being used.
  if (!found.is_array() || found.size() != 1)
    throw std::runtime_error("expected one button \"" + std::string(name) + "\", found " +
                             std::to_string(found.is_array() ? found.size() : 0) +
                             "\n--- the page shows ---\n" + text());
  return found.at(0);
}

void Page::wait_for_button(std::string_view name, std::chrono::milliseconds limit) {
  wait_until([&] { return has_button(name); }, limit,
             "no button \"" + std::string(name) + "\" appeared");
}

bool Page::button_enabled(std::string_view name) { return driver_.element_enabled(button(name)); }

void Page::click_button(std::string_view name) { driver_.element_click(button(name)); }

WireJson Page::checkbox(std::string_view label_text) {
  const WireJson found = driver_.execute(script("return boxesLabelled(norm(arguments[0]));"),
                                         WireJson::array({std::string(label_text)}));
  if (!found.is_array() || found.size() != 1)
    throw std::runtime_error("expected one check box labelled \"" + std::string(label_text) +
                             "\", found " + std::to_string(found.is_array() ? found.size() : 0) +
                             "\n--- the page shows ---\n" + text());
  return found.at(0);
}

bool Page::checkbox_checked(std::string_view label_text) {
  // Comparing with true makes any answer that is not a boolean true read as unticked.
  return driver_.execute(script("return isTicked(arguments[0]);"),
                         WireJson::array({checkbox(label_text)})) == true;
}

void Page::tick_checkbox(std::string_view label_text) {
  // Returning early keeps a click from unticking a box that is already ticked.
  if (checkbox_checked(label_text)) return;
  const WireJson box = checkbox(label_text);
  try {
    driver_.element_click(box);
  } catch (const WebDriverError&) {
    // A box drawn by its label (the input itself hidden) takes the click
    // through the label, as a person's would.
    const WireJson label = driver_.execute(
        "const el = arguments[0]; return el.labels && el.labels.length ? el.labels[0] : null;",
        WireJson::array({box}));
    // Without a label there is nothing else to click, so the WebDriver error from the first click
    // is rethrown.
    if (label.is_null()) throw;
    driver_.element_click(label);
  }
  // The page may apply the click after it returns, so the state is polled for up to kTickLimit
  // before this throws.
  wait_until([&] { return checkbox_checked(label_text); }, kTickLimit,
             "the box labelled \"" + std::string(label_text) + "\" did not get ticked");
}

bool Page::scroll_to_end_around(std::string_view wanted) {
  // The search starts at the target's parent and stops at the first ancestor that both allows
  // vertical scrolling and overflows; the scroll event is dispatched so listeners that watch the
  // scroll position react to the jump.
  const WireJson result = driver_.execute(script(R"js(
const target = deepestShowing(norm(arguments[0]));
if (!target) return {found: false};
for (let el = target.parentElement; el; el = el.parentElement) {
  if (/(auto|scroll|overlay)/.test(getComputedStyle(el).overflowY) && el.scrollHeight > el.clientHeight) {
    el.scrollTop = el.scrollHeight;
    el.dispatchEvent(new Event('scroll'));
    return {found: true, scrolled: true};
  }
}
return {found: true, scrolled: false};
)js"),
                                          WireJson::array({std::string(wanted)}));
  // A missing found field and a false one both count as no element found.
  if (result.value("found", false) == false)
    throw std::runtime_error("no element shows \"" + std::string(wanted) + "\"\n" + text());
  return result.value("scrolled", false);
}

bool Page::layer_covers_window(std::string_view wanted) {
  // The loop keeps overwriting layer, so the outermost fixed ancestor is the one tested; the
  // probes sit one to two pixels inside each corner plus the centre, so a 1000 by 800 window
  // probes (1,1), (998,1), (1,798), (998,798) and (500,400).
  const WireJson result = driver_.execute(script(R"js(
const target = deepestShowing(norm(arguments[0]));
if (!target) return false;
let layer = null;
for (let el = target; el; el = el.parentElement) if (getComputedStyle(el).position === 'fixed') layer = el;
if (!layer) return false;
const box = layer.getBoundingClientRect();
const [w, h] = [innerWidth, innerHeight];
const points = [[1, 1], [w - 2, 1], [1, h - 2], [w - 2, h - 2], [w / 2, h / 2]];
const onTop = points.every(([x, y]) => {
  const hit = document.elementFromPoint(x, y);
  return hit !== null && layer.contains(hit);
});
return box.left <= 0 && box.top <= 0 && box.right >= w && box.bottom >= h && onTop;
)js"),
                                          WireJson::array({std::string(wanted)}));
  return result == true;
}

void Page::record_first_sight(std::string_view wanted) {
  // Snapshots are kept on window keyed by the collapsed text, so they last across later scripts on
  // the same document; a call for a text already stored finds it at once and adds no observer, and
  // the stored value is the raw innerText.
  driver_.execute(script(R"js(
const wanted = norm(arguments[0]);
const seen = window.__lumivaneFirstSight || (window.__lumivaneFirstSight = {});
const look = () => {
  if (!(wanted in seen) && norm(document.body.innerText).includes(wanted)) seen[wanted] = document.body.innerText;
  return wanted in seen;
};
if (!look()) {
  const observer = new MutationObserver(() => { if (look()) observer.disconnect(); });
  observer.observe(document.body, {childList: true, subtree: true, characterData: true, attributes: true});
}
)js"),
                  WireJson::array({std::string(wanted)}));
}

std::string Page::wait_for_first_sight(std::string_view wanted, std::chrono::milliseconds limit) {
  std::string sight;
  wait_until(
      [&] {
        // Null until the first look or the observer has stored a snapshot, which keeps the loop
        // polling.
        const WireJson seen =
            driver_.execute(script("const seen = window.__lumivaneFirstSight || {};"
                                   "const wanted = norm(arguments[0]);"
                                   "return wanted in seen ? seen[wanted] : null;"),
                            WireJson::array({std::string(wanted)}));
        if (!seen.is_string()) return false;
        sight = seen.get<std::string>();
        return true;
      },
      limit, "the page did not show \"" + std::string(wanted) + "\"");
  return sight;
}

void Page::set_hash(std::string_view hash) {
  driver_.execute("location.hash = arguments[0];", WireJson::array({std::string(hash)}));
}

InvokeAnswer Page::invoke(std::string_view cmd, const WireJson& args) {
  // Reuses the sequential script with a count of one, so invoke_times either answers exactly one
  // answer or throws first.
  const std::vector<InvokeAnswer> answers = invoke_times(cmd, 1, args);
  return answers.at(0);
}

std::vector<InvokeAnswer> Page::invoke_times(std::string_view cmd, int count,
                                             const WireJson& args) {
  const WireJson answers =
      driver_.execute_async(kInvokeTimes, WireJson::array({std::string(cmd), args, count}));
  // An answer that is not an array of count entries means the script did not run as planned, so
  // the raw JSON is reported with the command.
  if (!answers.is_array() || answers.size() != static_cast<std::size_t>(count))
    throw std::runtime_error("the page answered " + answers.dump() + " for " + std::string(cmd));
  std::vector<InvokeAnswer> out;
  for (const WireJson& answer : answers) out.push_back(answer_from(answer));
  return out;
}

}  // namespace lumivane::test
