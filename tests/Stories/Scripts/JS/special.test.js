// NarvexSpecial: configuration checks, derived status and turn receipts.
var S = NarvexSpecial;
var H = NarvexEditHistory;
var COUNTS = 'Uses and cooldown must be whole numbers from 0 to 9999.';

function special(fields) {
    var value = { id: 'flare', label: 'Flare', desc: 'A burst of light', maxUses: 3, cooldownTurns: 0 };
    Object.keys(fields || {}).forEach(function (key) {
        if (fields[key] === undefined)
            delete value[key];
        else
            value[key] = fields[key];
    });
    return value;
}
function receipt(turn, ability, acknowledged) {
    return { 'narvex.special.v1': { abilityId: ability === undefined ? 'flare' : ability, turnId: 'turn-' + turn,
                                    acknowledged: acknowledged !== false } };
}
// Scenes from a pattern: 'u' a use, 'n' a turn without the Special, '.' no receipt, 'p' an
// unacknowledged use.
function scenes(pattern) {
    return pattern.split('').map(function (mark, index) {
        if (mark === 'u') return receipt(index + 1);
        if (mark === 'n') return receipt(index + 1, null);
        if (mark === 'p') return receipt(index + 1, 'flare', false);
        return {};
    });
}
// A record whose edit history holds `events` (each {afterScene, effects, special}) after a
// baseline at scene 0 with `base` as the Special.
function withHistory(base, pattern, events) {
    var record = storyRecord({ facts: { special: base }, scenes: scenes(pattern) });
    var history = H.create(record, { id: 'base', afterScene: 0 });
    events.forEach(function (event, index) {
        var current = H.project(history, Number.MAX_SAFE_INTEGER);
        var setup = copy(current.setup);
        if (event.special !== undefined)
            setup.facts.special = event.special;
        history = H.append(history, { id: 'event-' + index, expectedRevision: current.revision,
                                      afterScene: event.afterScene, setup: setup, effects: event.effects || {} });
    });
    record.facts.special = H.project(history, Number.MAX_SAFE_INTEGER).setup.facts.special;
    return H.attach(record, history);
}
function recovery(refill, clearCooldown, ability) {
    return { specialRecovery: { abilityId: ability || 'flare', refill: refill, clearCooldown: clearCooldown,
                                acknowledged: true } };
}
function status(record, configured) {
    return S.deriveSpecialState(record, configured === undefined ? record.facts.special : configured);
}

cases('validateSpecial', [
    { name: 'none', config: null, ok: true },
    { name: 'full', config: special(), ok: true },
    { name: 'unlimited, no cooldown key', config: special({ maxUses: null, cooldownTurns: undefined }), ok: true },
    { name: 'a choice identity', config: { id: 'flare', label: 'Special' }, ok: true },
    { name: 'bounds', config: special({ maxUses: 9999, cooldownTurns: 0 }), ok: true },
    { name: 'an array', config: [], error: 'The Special must be an object of settings.' },
    { name: 'a text', config: 'flare', error: 'The Special must be an object of settings.' },
    { name: 'unknown key', config: special({ power: 3 }), error: 'The Special has an unsupported setting: power.' },
    { name: 'missing label', config: special({ label: undefined }), error: 'Name the Special with at most 120 characters.' },
    { name: 'blank label', config: special({ label: ' \n' }), error: 'Name the Special with at most 120 characters.' },
    { name: 'long label', config: special({ label: 'x'.repeat(121) }), error: 'Name the Special with at most 120 characters.' },
    { name: 'blank id', config: special({ id: ' ' }), error: 'The Special\u2019s identifier is unsupported.' },
    { name: 'numeric id', config: special({ id: 7 }), error: 'The Special\u2019s identifier is unsupported.' },
    { name: 'negative uses', config: special({ maxUses: -1 }), error: COUNTS },
    { name: 'fractional uses', config: special({ maxUses: 1.5 }), error: COUNTS },
    { name: 'uses as text', config: special({ maxUses: '3' }), error: COUNTS },
    { name: 'too many uses', config: special({ maxUses: 10000 }), error: COUNTS },
    { name: 'cooldown too long', config: special({ cooldownTurns: 10000 }), error: COUNTS },
    { name: 'cooldown as Boolean', config: special({ cooldownTurns: true }), error: COUNTS },
    { name: 'long description', config: special({ desc: 'x'.repeat(1001) }), error: 'Describe the Special in at most 1000 characters.' },
], function (row) {
    var answer = S.validateSpecial(row.config);
    if (row.ok)
        expect.equal(answer, { ok: true });
    else
        expect.equal(answer, { ok: false, error: row.error });
});

cases('requiresTracking', [
    { name: 'limited', config: special(), tracked: true },
    { name: 'cooldown only', config: special({ maxUses: null, cooldownTurns: 2 }), tracked: true },
    { name: 'unlimited', config: special({ maxUses: null }), tracked: false },
    { name: 'none', config: null, tracked: false },
    { name: 'invalid', config: special({ maxUses: -1 }), tracked: false },
], function (row) {
    expect.equal(S.requiresTracking(storyRecord(), row.config), row.tracked);
});

test('createTurnEvent and normalizeTurnEvent', function () {
    expect.equal(S.createTurnEvent('turn-1', 'flare'), { abilityId: 'flare', turnId: 'turn-1', acknowledged: true });
    expect.equal(S.createTurnEvent('turn-1', undefined), { abilityId: null, turnId: 'turn-1', acknowledged: true });
    expect.throws(function () { S.createTurnEvent('', 'flare'); }, 'turn identifier');
    expect.throws(function () { S.createTurnEvent('turn-1', 5); }, 'unsupported ability');
    expect.equal(S.normalizeTurnEvent({ turnId: 't', abilityId: 'flare', acknowledged: true, extra: 1 }),
                 { turnId: 't', abilityId: 'flare', acknowledged: true });
    expect.equal(S.normalizeTurnEvent({ turnId: 't', acknowledged: 'yes' }),
                 { turnId: 't', abilityId: null, acknowledged: false });
    [null, 'receipt', [], {}, { turnId: ' ' }, { turnId: 5 }, { turnId: 't', abilityId: 3 }].forEach(function (value) {
        expect.equal(S.normalizeTurnEvent(value), null, JSON.stringify(value));
    });
});

// The stories of the rules note, one per row: the status after the scenes.
cases('deriveSpecialState', [
    { name: 'three uses spent three times', record: function () {
        return storyRecord({ facts: { special: special() }, scenes: scenes('unuu') }); },
      expect: { usesSpent: 3, remaining: 0, available: false, reason: 'No Special uses remain.', clock: 4 } },
    { name: 'two of three uses spent', record: function () {
        return storyRecord({ facts: { special: special() }, scenes: scenes('unu') }); },
      expect: { usesSpent: 2, remaining: 1, available: true, reason: '' } },
    { name: 'cooldown 2 right after the use', record: function () {
        return storyRecord({ facts: { special: special({ cooldownTurns: 2 }) }, scenes: scenes('nnu') }); },
      expect: { cooldownRemaining: 2, available: false, reason: 'The Special is cooling down for 2 more turns.' } },
    { name: 'cooldown 2 one turn later', record: function () {
        return storyRecord({ facts: { special: special({ cooldownTurns: 2 }) }, scenes: scenes('nnun') }); },
      expect: { cooldownRemaining: 1, available: false, reason: 'The Special is cooling down for 1 more turn.' } },
    { name: 'cooldown 2 over', record: function () {
        return storyRecord({ facts: { special: special({ cooldownTurns: 2 }) }, scenes: scenes('nnunn') }); },
      expect: { cooldownRemaining: 0, available: true, usesSpent: 1, remaining: 2 } },
    { name: 'refill after exhaustion', record: function () {
        return withHistory(special(), 'uuu', [{ afterScene: 3, effects: recovery(true, false) }]); },
      expect: { usesSpent: 0, remaining: 3, available: true } },
    { name: 'a use after the refill counts', record: function () {
        return withHistory(special(), 'uuuu', [{ afterScene: 3, effects: recovery(true, false) }]); },
      expect: { usesSpent: 1, remaining: 2, available: true } },
    { name: 'refill of another ability does nothing', record: function () {
        return withHistory(special(), 'uuu', [{ afterScene: 3, effects: recovery(true, false, 'other') }]); },
      expect: { usesSpent: 3, remaining: 0, available: false } },
    { name: 'clearCooldown mid-cooldown', record: function () {
        return withHistory(special({ cooldownTurns: 3 }), 'nu', [{ afterScene: 2, effects: recovery(false, true) }]); },
      expect: { cooldownRemaining: 0, usesSpent: 1, available: true } },
    { name: 'clearCooldown before the last use does not clear it', record: function () {
        return withHistory(special({ cooldownTurns: 3 }), 'unu', [{ afterScene: 1, effects: recovery(false, true) }]); },
      expect: { cooldownRemaining: 3, available: false } },
    { name: 'unlimited uses', record: function () {
        return storyRecord({ facts: { special: special({ maxUses: null }) }, scenes: scenes('uuuuu') }); },
      expect: { limited: false, remaining: undefined, usesSpent: 5, available: true } },
    { name: 'pending imported frontier', record: function () {
        return storyRecord({ facts: { special: special() }, scenes: scenes('up') }); },
      expect: { pending: true, usesSpent: 1, available: false,
                reason: 'This frontier has no acknowledged receipt. Undo it before continuing.' } },
    { name: 'unacknowledged use before the frontier counts', record: function () {
        return storyRecord({ facts: { special: special() }, scenes: scenes('pn') }); },
      expect: { pending: false, usesSpent: 1, available: true } },
    { name: 'ability id changed by a setup edit', record: function () {
        return withHistory(special(), 'uuu', [{ afterScene: 3, special: special({ id: 'nova', label: 'Nova' }) }]); },
      expect: { abilityId: 'nova', usesSpent: 0, remaining: 3, available: true } },
    { name: 'ability id changed back starts afresh', record: function () {
        var record = withHistory(special(), 'uu.u', [
            { afterScene: 2, special: special({ id: 'nova' }) }, { afterScene: 3, special: special() }]);
        return record; },
      expect: { abilityId: 'flare', usesSpent: 1, remaining: 2 } },
    // A Special without an id (imported or written by hand) is the ability "": its uses count.
    { name: 'a Special without an id used twice', record: function () {
        return storyRecord({ facts: { special: { label: 'Blink', maxUses: 1 } },
                             scenes: [receipt(1, ''), receipt(2, null), receipt(3, '')] }); },
      expect: { abilityId: '', usesSpent: 2, remaining: 0, available: false, reason: 'No Special uses remain.' } },
    { name: 'a Special without an id: turns that name no ability are no use', record: function () {
        return storyRecord({ facts: { special: { label: 'Blink', maxUses: 1 } }, scenes: scenes('nn') }); },
      expect: { abilityId: '', usesSpent: 0, remaining: 1, available: true } },
    // Earlier builds wrote its uses with no id: the choice each turn followed tells a use.
    { name: 'a Special without an id, receipts without an id', record: function () {
        var blink = { chosen: 'Blink away', choices: [{ text: 'Climb' }, { text: 'Blink away', specialId: '' }] };
        var climb = { chosen: 'Climb', choices: [{ text: 'Climb' }, { text: 'Blink away', specialId: '' }] };
        var missing = receipt(3);
        delete missing['narvex.special.v1'].abilityId;
        return storyRecord({ facts: { special: { label: 'Blink', maxUses: 3 } }, scenes: [
            Object.assign({}, blink), Object.assign(receipt(2, null), climb), Object.assign(missing, blink),
            receipt(4, null)] }); },
      expect: { abilityId: '', usesSpent: 2, remaining: 1, available: true } },
    { name: 'receipts without an id after a named Special count for it', record: function () {
        var flare = { chosen: 'Flare', choices: [{ text: 'Flare', specialId: 'flare' }] };
        return storyRecord({ facts: { special: special() }, scenes: [
            Object.assign({}, flare), Object.assign(receipt(2, null), flare), receipt(3, null)] }); },
      expect: { abilityId: 'flare', usesSpent: 2, remaining: 1 } },
    { name: 'no Special', record: function () { return storyRecord({ scenes: scenes('nn') }); },
      expect: { ok: true, available: false, reason: 'This story has no Special.', abilityId: '' } },
    { name: 'repeated receipt', record: function () {
        var record = storyRecord({ facts: { special: special() }, scenes: scenes('uu') });
        record.scenes[1]['narvex.special.v1'].turnId = 'turn-1';
        return record; },
      expect: { ok: false, available: false, reason: 'A Special turn receipt is invalid or repeated.' } },
    { name: 'invalid configuration', record: function () {
        return storyRecord({ facts: { special: special({ maxUses: -2 }) }, scenes: 1 }); },
      expect: { ok: false, available: false, reason: COUNTS } },
    { name: 'malformed edit history', record: function () {
        return storyRecord({ facts: { special: special() }, scenes: 1,
                             extensions: { 'narvex.editHistory.v1': { version: 1 } } }); },
      expect: { ok: false, reason: 'This story\u2019s Special record is unsupported.' } },
], function (row) {
    var record = row.record();
    var before = copy(record);
    var answer = status(record);
    expect.equal(record, before, 'the record is unchanged');
    ['ok', 'limited', 'abilityId', 'clock', 'usesSpent', 'cooldownRemaining', 'pending', 'available', 'reason']
        .forEach(function (key) { expect.ok(answer.hasOwnProperty(key), 'has ' + key); });
    Object.keys(row.expect).forEach(function (key) {
        expect.equal(answer[key], row.expect[key], key);
    });
});

test('a record that is no story gives a refusal, not an exception', function () {
    [null, 5, {}, { scenes: 'x' }].forEach(function (record) {
        expect.equal(S.deriveSpecialState(record, special()).ok, false);
    });
});
