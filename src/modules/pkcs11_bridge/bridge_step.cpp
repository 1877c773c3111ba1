#include "bridge_step.h"


namespace {

// Where a word of the module's wait came from.
enum class Source {
    kWaited,         // a blocking wait that took a while: it waited for the change
    kQuick,          // a blocking wait back at once: it may not have waited at all
    kQueued,         // taken without blocking, or the queue the flag left behind
    kBeforeRestart,  // a wait begun before the module's latest start
};

// What the module's word that a slot changed brings.
enum class Word {
    kNew,       // a change the bridge has not taken yet
    kExpected,  // the change a look already took, before its word came
    kLate,      // the same, its word after another look: that look may have missed a change
    kStale,     // a token there when the module started, reported as it may be then
};

void move_wait(Knowledge* known, ModuleWait to) {
    ModuleWait from = known->wait.state;
    if (!module_wait_move_allowed(from, to)) {
        refuse_move(BridgeMessage::kWaitStateFault, module_wait_name(from), module_wait_name(to));
    }
    known->wait.state = to;
}

std::string poll_ms(const Knowledge& known) { return std::to_string(known.settings.pollMs); }

// Looking instead of the module's wait, until it is tried again; `why` said once, until the
// wait is back, when there is one to say.
void give_up_wait(Knowledge* known, const Happening& what, Outcome* outcome,
                  const std::string& why) {
    ModuleWait state = known->wait.state;
    bool said = state == ModuleWait::kTriedAgain || state == ModuleWait::kGivenUpSaid;
    if (!said && !why.empty()) {
        outcome->said.push_back(why);
        said = true;
    }
    move_wait(known, said ? ModuleWait::kGivenUpSaid : ModuleWait::kGivenUp);
    known->wait.againAt = what.at + kWaitRetry;
}

// The module's wait has blocked, or brought an event after a while: it works.
void wait_works(Knowledge* known, Outcome* outcome) {
    outcome->waitWorks = true;
    if (known->wait.state == ModuleWait::kTriedAgain) {
        outcome->said.push_back(bridge_message(BridgeMessage::kWaitBack,
                                               {std::to_string(known->settings.backstopMs)}));
        move_wait(known, ModuleWait::kWaits);
    }
}

// The module's word at `at` that `slot` changed; true when it calls for a look.
bool take_word(SlotKnowledge* slots, CK_SLOT_ID slot, Source source, StepClock::time_point at,
               Word* taken = nullptr) {
    Word word = Word::kNew;
    // A backstop look's arrival is expected until its word comes, however many looks between:
    // the looks every poll-ms while it is awaited must not make that late word a new one.
    auto mayCome = slots->wordMayCome.find(slot);
    bool lateWord = mayCome != slots->wordMayCome.end() && at - mayCome->second < kWordMayStillCome;
    if (mayCome != slots->wordMayCome.end()) {
        slots->wordMayCome.erase(mayCome);
    }
    bool awaited = slots->unreported.erase(slot) != 0 || lateWord;
    auto late = slots->late.find(slot);
    bool lateInTime = late != slots->late.end() && at - late->second < kLateWord;
    if (late != slots->late.end()) {
        slots->late.erase(late);
    }
    if (slots->expected.erase(slot) != 0 || awaited) {
        word = Word::kExpected;
    } else if (lateInTime) {
        // The second word of a pair, or a change the look between missed (a swap after
        // its slot was read): looked at, the slot not named, so only another token arrives.
        word = Word::kLate;
    } else if (slots->atStart.erase(slot) != 0) {
        // A wait begun before the start, still under way across it, brings the start's
        // report as readily as a new one: either way the token the start showed is known.
        // Long after that start's look, the one word may also stand for a swap since (OpenSC
        // names a reader once for both): looked at, the slot not named, so that only another
        // token arrives.
        word = at - slots->atStartLook < kLateReport ? Word::kStale : Word::kLate;
    } else if (source != Source::kQuick && !slots->named.insert(slot).second) {
        slots->namedAgain.insert(slot);
    }
    if (taken != nullptr) {
        *taken = word;
    }
    return word == Word::kNew || word == Word::kLate;
}

void flag_given_up(Knowledge* known) {
    known->wait.honoursFlag = false;
    known->wait.queueLeft = true;
    known->wait.queueTaken = 0;
}

// What the module made of CKF_DONT_BLOCK at this ask. Once it is not honoured it is not used
// again.
void take_flag_answer(Knowledge* known, FlagAnswer flag, Outcome* outcome) {
    WaitKnowledge& wait = known->wait;
    if (flag == FlagAnswer::kHonoured) {
        wait.blockingFlagCalls = 0;
    } else if (flag == FlagAnswer::kRefused) {
        flag_given_up(known);
    } else if (flag == FlagAnswer::kBlocked) {
        // One slow call is a loaded machine as often as a module that blocks. Three in a row
        // are still no proof: an event queued before the call is answered at once by a module
        // that blocks too, and slowly by a slow one. Waiting without the flag misses no token
        // of either, so it is given up, and said as no more than what was seen.
        if (++wait.blockingFlagCalls == kBlockingFlagCallsInARow) {
            flag_given_up(known);
            outcome->said.push_back(bridge_message(
                BridgeMessage::kFlagBlocks,
                {std::to_string(std::chrono::milliseconds(kQuickAnswer).count()),
                 std::to_string(kBlockingFlagCallsInARow)}));
        }
    } else if (flag == FlagAnswer::kNoQueue) {
        // An event at every call: not a queue, and its words are not taken (take_answer).
        wait.honoursFlag = false;
        wait.queueLeft = false;
    }
}

void look_now(Outcome* outcome, Woken woken) {
    outcome->look = true;
    outcome->woken = woken;
}

void take_answer(Knowledge* known, const Happening& what, Outcome* outcome) {
    const WaitAnswer& answer = what.answer;
    take_flag_answer(known, answer.flag, outcome);
    if (answer.flag == FlagAnswer::kNoQueue) {
        look_now(outcome, Woken::kEvent);
        return;
    }
    SlotKnowledge* slots = &known->slots;
    Source drained = answer.beforeRestart ? Source::kBeforeRestart : Source::kQueued;
    bool fresh = false;
    for (CK_SLOT_ID slot : answer.queued) {
        fresh = take_word(slots, slot, drained, what.at) || fresh;
    }
    if (!answer.waited) {
        // Only words already taken: the bridge may wait again before it looks.
        if (fresh) {
            look_now(outcome, Woken::kEvent);
        }
        return;
    }
    CK_RV rv = answer.result;
    WaitKnowledge& wait = known->wait;
    wait.answered = true;
    bool quick = answer.took < kQuickAnswer;
    // A start is at a look, and no wait is under way across a look while the queue is taken
    // (a deadline ends it): a word of the queue is never one from before a start.
    bool ofTheQueue = quick && wait.queueLeft && rv == CKR_OK;
    if (!ofTheQueue) {
        wait.queueLeft = false;
    }
    if (rv != CKR_OK) {
        if (rv == CKR_FUNCTION_NOT_SUPPORTED) {
            give_up_wait(known, what, outcome, "");  // it cannot wait: look instead
            outcome->pause = true;
        } else if (rv == CKR_NO_EVENT) {
            outcome->pause = true;
        } else {
            outcome->failedWait = rv;
        }
        look_now(outcome, Woken::kPoll);
        return;
    }
    if (!quick) {
        wait_works(known, outcome);
        if (!answer.beforeRestart) {
            // It waited: whatever the latest start had to report was reported by now.
            slots->atStart.clear();
        }
    }
    Source source = Source::kWaited;
    if (answer.beforeRestart) {
        source = Source::kBeforeRestart;
    } else if (ofTheQueue) {
        source = Source::kQueued;
    } else if (quick) {
        source = Source::kQuick;
    }
    Word word = Word::kNew;
    bool wanted = take_word(slots, answer.slot, source, what.at, &word);
    for (CK_SLOT_ID slot : answer.behind) {
        take_word(slots, slot, drained, what.at);
    }
    if (ofTheQueue) {
        if (++wait.queueTaken < kMostQueued) {
            outcome->gather = true;  // the rest of the queue, before one look
            return;
        }
        // More than any queue holds: a wait that does not wait.
        wait.queueLeft = false;
        slots->named.clear();
        slots->namedAgain.clear();
        look_now(outcome, Woken::kQuickWait);
        return;
    }
    if (answer.beforeRestart && !wanted) {
        return;  // the change a look took already
    }
    // Back at once with a word the bridge was not expecting (a slot whose token a start
    // already showed, say): the look after tells whether the wait waited at all.
    bool expected = word == Word::kExpected || word == Word::kLate;
    look_now(outcome, quick && !expected ? Woken::kQuickWait : Woken::kEvent);
}

// The wait is deaf once a token a backstop look found has had no word from it for a while;
// of the tokens the settling look found while the wait had said nothing, one is let go.
void judge_unreported(Knowledge* known, const Happening& what, Outcome* outcome) {
    std::map<CK_SLOT_ID, StepClock::time_point>& unreported = known->slots.unreported;
    WaitKnowledge& wait = known->wait;
    for (auto found = unreported.begin(); found != unreported.end();) {
        if (what.at - found->second < kLateEvent) {
            ++found;
        } else if (!wait.startMissForgiven && found->second == known->slots.settleLookAt) {
            // The look after the run's first, a backstop's: the wait had said nothing.
            wait.startMissForgiven = true;
            known->slots.wordMayCome[found->first] = what.at;
            found = unreported.erase(found);  // the others still decide
        } else {
            move_wait(known, ModuleWait::kDeaf);
            for (const auto& awaited : unreported) {
                known->slots.wordMayCome[awaited.first] = what.at;
            }
            unreported.clear();
            outcome->said.push_back(
                bridge_message(BridgeMessage::kWaitMissedToken, {poll_ms(*known)}));
            return;
        }
    }
}

void take_late(Knowledge* known, const Happening& what, Outcome* outcome) {
    if (what.blocked) {
        wait_works(known, outcome);  // it blocks
    }
    if (known->wait.queueLeft) {
        // Still under way this soon after its ask: the queue has been taken.
        known->wait.queueLeft = false;
        look_now(outcome, Woken::kEvent);
        return;
    }
    // A deaf wait awaits no word: found deaf, its awaited arrivals were let go, and a look
    // while it is deaf leaves none.
    judge_unreported(known, what, outcome);
    look_now(outcome, Woken::kBackstop);
}

// The arrivals a good look found, in slot order; the module's words and every mark of the
// looks before are used up.
std::vector<CK_SLOT_ID> take_arrivals(Knowledge* known, const Happening& what) {
    SlotKnowledge* slots = &known->slots;
    std::set<CK_SLOT_ID> named;
    named.swap(slots->named);
    std::set<CK_SLOT_ID> namedAgain;
    namedAgain.swap(slots->namedAgain);
    bool freshStart = slots->freshStart;
    slots->freshStart = false;
    if (slots->settling && !what.first) {
        slots->settleLookAt = what.at;
    }
    slots->settling = what.first;
    // A word still expected is late once this look has not named its slot; a look that
    // named it took its words.
    for (CK_SLOT_ID slot : named) {
        slots->late.erase(slot);
    }
    for (CK_SLOT_ID slot : slots->expected) {
        if (named.count(slot) == 0) {
            slots->late[slot] = what.at;
        }
    }
    slots->expected.clear();
    slots->atStart.clear();
    std::vector<CK_SLOT_ID> arrived;
    if (!what.first || known->settings.recordAtStart) {
        arrived = arrivals(slots->known, what.look, named);
    }
    bool byBackstop = what.woken == Woken::kBackstop && known->wait.state != ModuleWait::kDeaf;
    for (CK_SLOT_ID slot : arrived) {
        if (named.count(slot) == 0) {
            // Its word is still to come. Not at the first look: a token there at start has at
            // most the start's report to come, which atStart stands for.
            if (!what.first) {
                slots->expected.insert(slot);
            }
            if (byBackstop) {
                slots->unreported.emplace(slot, what.at);  // or never, if the wait is deaf
            }
        } else if (slots->known.count(slot) != 0 && namedAgain.count(slot) == 0) {
            // Out and back in (or swapped) with one word so far: the other may be to come.
            slots->expected.insert(slot);
        }
    }
    // A module just started may report each of its tokens once, and a token there at the
    // first look may have its insertion still queued. A slot named already counts too: the
    // words came before the start, and the start may report its token again.
    if (what.first || freshStart) {
        for (const auto& token : what.look) {
            slots->atStart.insert(token.first);
        }
        slots->atStartLook = what.at;
    }
    slots->known = what.look;
    return arrived;
}

void take_look(Knowledge* known, const Happening& what, Outcome* outcome) {
    bool nothingChanged = same_tokens(what.look, known->slots.known);
    outcome->arrived = take_arrivals(known, what);
    WaitKnowledge& wait = known->wait;
    if (what.woken == Woken::kQuickWait && outcome->arrived.empty() && nothingChanged) {
        if (++wait.quickWaits == kQuickWaitsInARow) {
            wait.quickWaits = 0;
            give_up_wait(known, what, outcome,
                         bridge_message(BridgeMessage::kWaitDoesNotWait,
                                        {std::to_string(kQuickWaitsInARow), poll_ms(*known)}));
        }
    } else {
        wait.quickWaits = 0;
    }
}

bool wait_used(ModuleWait state) {
    return state == ModuleWait::kWaits || state == ModuleWait::kDeaf ||
           state == ModuleWait::kTriedAgain;
}

}  // namespace

const char* module_wait_name(ModuleWait state) {
    switch (state) {
        case ModuleWait::kNone: return "none";
        case ModuleWait::kWaits: return "waits";
        case ModuleWait::kDeaf: return "deaf";
        case ModuleWait::kGivenUp: return "given-up";
        case ModuleWait::kGivenUpSaid: return "given-up-said";
        case ModuleWait::kTriedAgain: return "tried-again";
    }
    return "?";
}

bool module_wait_move_allowed(ModuleWait from, ModuleWait to) {
    switch (to) {
        case ModuleWait::kNone:
            return false;
        case ModuleWait::kWaits:
            return from == ModuleWait::kGivenUp || from == ModuleWait::kTriedAgain;
        case ModuleWait::kDeaf:
            return from == ModuleWait::kWaits || from == ModuleWait::kTriedAgain;
        case ModuleWait::kGivenUp:
            return from == ModuleWait::kWaits || from == ModuleWait::kDeaf;
        case ModuleWait::kGivenUpSaid:
            return from == ModuleWait::kWaits || from == ModuleWait::kDeaf ||
                   from == ModuleWait::kTriedAgain;
        case ModuleWait::kTriedAgain:
            return from == ModuleWait::kGivenUpSaid;
    }
    return false;
}

unsigned backstop_ms(const Knowledge& known) {
    bool suspect = known.wait.state == ModuleWait::kDeaf || !known.slots.unreported.empty();
    if (suspect) {
        return known.settings.pollMs;
    }
    unsigned settle = static_cast<unsigned>(kSettleLook.count());
    if (known.slots.settling && !known.wait.answered && settle < known.settings.backstopMs) {
        return settle;
    }
    return known.settings.backstopMs;
}

Outcome step(Knowledge* known, const Happening& what) {
    Outcome outcome;
    switch (what.kind) {
        case Happening::kAnswer:
            take_answer(known, what, &outcome);
            break;
        case Happening::kLate:
            take_late(known, what, &outcome);
            break;
        case Happening::kLook:
            take_look(known, what, &outcome);
            break;
        case Happening::kStart:
            known->slots.freshStart = true;
            break;
        case Happening::kAboutToWait: {
            ModuleWait state = known->wait.state;
            bool givenUp = state == ModuleWait::kGivenUp || state == ModuleWait::kGivenUpSaid;
            if (givenUp && what.at >= known->wait.againAt) {
                // Given up a while ago: try it again.
                move_wait(known, state == ModuleWait::kGivenUpSaid ? ModuleWait::kTriedAgain
                                                                    : ModuleWait::kWaits);
                known->wait.quickWaits = 0;
            }
            outcome.useWait = wait_used(known->wait.state);
            break;
        }
        case Happening::kNoThread:
            give_up_wait(known, what, &outcome,
                         bridge_message(BridgeMessage::kNoWaitThread, {poll_ms(*known)}));
            break;
    }
    return outcome;
}
