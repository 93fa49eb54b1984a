// NarvexEditHistory: create, append, project, patch, trim, validate and boundary facts.
var H = NarvexEditHistory;

function history(record, afterScene) {
    return H.create(record, { id: 'base', afterScene: afterScene || 0 });
}
// Appends an edit made by `change(setup)` at `afterScene`.
function edit(h, id, afterScene, change, effects) {
    var current = H.project(h, Number.MAX_SAFE_INTEGER);
    var setup = copy(current.setup);
    change(setup);
    return H.append(h, { id: id, expectedRevision: current.revision, afterScene: afterScene, setup: setup,
                         effects: effects || {} });
}

test('create at scene 0 and at the frontier', function () {
    var record = storyRecord({ scenes: 3, facts: { special: { id: 'a', label: 'A' } } });
    var start = history(record, 0);
    expect.equal(start.baseline.afterScene, 0);
    expect.equal(start.baseline.setup, H.setupOf(record));
    expect.equal(start.baseline.baseSpecial, { id: 'a', label: 'A' });
    expect.equal(start.events, []);
    expect.equal(history(record, record.scenes.length).baseline.afterScene, 3);
    expect.throws(function () { H.create(record, { id: '', afterScene: 0 }); }, 'identifier');
    expect.throws(function () { H.create(record, { id: 'x', afterScene: -1 }); }, 'boundary');
    var attached = H.attach(record, start);
    expect.equal(attached[H.KEY], start);
    expect.equal(H.KEY, 'narvex.editHistory.v1');
    expect.ok(!record.hasOwnProperty(H.KEY), 'attach leaves its input alone');
});

test('setupOf takes the setup parts and catalogPremise only when present', function () {
    var record = storyRecord();
    expect.equal(Object.keys(H.setupOf(record)).sort(), ['authorCast', 'authorVars', 'facts', 'opening', 'seed']);
    record.catalogPremise = '';
    expect.equal(H.setupOf(record).catalogPremise, '');
    expect.equal(H.setupOf(null), { facts: {}, authorCast: [], authorVars: {}, opening: '', seed: '' });
});

// Round trip: three edits at different scenes, projected at every boundary, trimmed, validated.
test('round trip', function () {
    var record = storyRecord({ scenes: 6, facts: { goal: 'g0' } });
    var h = history(record, 0);
    h = edit(h, 'e1', 1, function (s) { s.facts.goal = 'g1'; });
    h = edit(h, 'e2', 3, function (s) { s.facts.goal = 'g2'; s.opening = 'New opening'; });
    h = edit(h, 'e3', 3, function (s) { delete s.facts.tone; s.authorCast = [{ name: 'Mara' }]; });
    expect.ok(H.validate(h));
    expect.equal(h.events.map(function (e) { return e.sequence; }), [1, 2, 3]);
    var expected = [
        [0, 'g0', 'base'], [1, 'g1', 'e1'], [2, 'g1', 'e1'], [3, 'g2', 'e3'], [4, 'g2', 'e3'], [6, 'g2', 'e3']];
    expected.forEach(function (row) {
        var projected = H.project(h, row[0]);
        expect.equal([projected.setup.facts.goal, projected.revision], [row[1], row[2]], 'scene ' + row[0]);
    });
    expect.equal(H.project(h, 3, 2).setup.authorCast, [], 'up to the second event at boundary 3');
    expect.equal(H.project(h, 3, 2).revision, 'e2');
    expect.equal(H.project(h, 3).setup.authorCast, [{ name: 'Mara' }]);
    expect.ok(!H.project(h, 3).setup.facts.hasOwnProperty('tone'));
    expect.equal(H.project(h, 6).setup.opening, 'New opening');

    var trimmed = H.trim(h, 2);
    expect.equal(trimmed.events.map(function (e) { return e.id; }), ['e1']);
    expect.ok(H.validate(trimmed));
    expect.equal(H.project(trimmed, Number.MAX_SAFE_INTEGER).setup.facts.goal, 'g1');
    // Appending after a trim keeps counting the sequence.
    var again = edit(trimmed, 'e4', 2, function (s) { s.facts.goal = 'g4'; });
    expect.equal(again.events[1].sequence, 2);
    expect.equal(H.trim(history(record, 4), 3), false, 'before the baseline');
});

test('append refuses a stale revision and malformed events', function () {
    var record = storyRecord({ scenes: 2 });
    var h = edit(history(record, 0), 'e1', 1, function (s) { s.facts.goal = 'x'; });
    var setup = H.project(h, 9).setup;
    expect.throws(function () {
        H.append(h, { id: 'e2', expectedRevision: 'base', afterScene: 2, setup: setup, effects: {} });
    }, 'changed since the edit began');
    expect.throws(function () {
        H.append(h, { id: 'e1', expectedRevision: 'e1', afterScene: 2, setup: setup, effects: {} });
    }, 'repeated');
    expect.throws(function () {
        H.append(h, { id: 'e2', expectedRevision: 'e1', afterScene: 0, setup: setup, effects: {} });
    }, 'before the recorded edits');
    expect.throws(function () {
        H.append(h, { id: 'e2', expectedRevision: 'e1', afterScene: 2, setup: { facts: 1 }, effects: {} });
    }, 'facts');
    expect.throws(function () {
        H.append(h, { id: 'e2', expectedRevision: 'e1', afterScene: 2, setup: setup, effects: [] });
    }, 'effects');
    var next = H.append(h, { id: 'e2', expectedRevision: 'e1', afterScene: 2, setup: setup,
                             effects: { specialRecovery: { abilityId: 'a', refill: true, clearCooldown: false,
                                                           acknowledged: true } } });
    expect.equal(next.events[1].patch, { version: 1, changes: [] });
    expect.equal(next.events[1].effects.specialRecovery.refill, true);
});

test('patchSetup and applyPatch', function () {
    var base = H.setupOf(storyRecord({ facts: { goal: 'a', kit: { meters: [{ key: 'heat' }] } } }));
    var edited = copy(base);
    edited.facts.goal = 'b';
    edited.facts.kit.meters.push({ key: 'cold' });
    edited.facts.companion = 'Wren';
    delete edited.facts.tone;
    var patch = H.patchSetup(base, edited);
    expect.equal(patch.changes.map(function (c) { return c.path.join('/'); }),
                 ['facts/companion', 'facts/goal', 'facts/kit/meters', 'facts/tone']);
    expect.equal(H.applyPatch(base, patch), edited, 'its own base gives the edited setup');
    expect.equal(base.facts.goal, 'a', 'the base is unchanged');

    var other = copy(base);
    other.facts.goal = 'c';
    expect.throws(function () { H.applyPatch(other, patch); }, 'does not apply');
    var unrelated = copy(base);
    unrelated.opening = 'Elsewhere';
    expect.equal(H.applyPatch(unrelated, patch).opening, 'Elsewhere', 'an untouched path may differ');
    var added = copy(base);
    added.facts.companion = 'Someone';
    expect.throws(function () { H.applyPatch(added, patch); }, 'does not apply', 'an added key that the patch adds');

    // Cast members are compared one by one: an edit of one applies beside another's media.
    var cast = H.setupOf(storyRecord({ authorCast: [{ name: 'Mara', hair: 'red' }, { name: 'Wren' }] }));
    var recast = copy(cast);
    recast.authorCast[0].hair = 'black';
    var castPatch = H.patchSetup(cast, recast);
    expect.equal(castPatch.changes, [{ path: ['authorCast', '0', 'hair'], from: 'red', to: 'black' }]);
    var withMedia = copy(cast);
    withMedia.authorCast[1].ref = 'Media/w.png';
    expect.equal(H.applyPatch(withMedia, castPatch).authorCast,
                 [{ name: 'Mara', hair: 'black' }, { name: 'Wren', ref: 'Media/w.png' }]);
    var shorter = copy(cast);
    shorter.authorCast.pop();
    shorter.authorCast[0] = 'Mara';
    expect.throws(function () { H.applyPatch(shorter, castPatch); }, 'does not apply');

    [null, {}, { version: 2, changes: [] }, { version: 1, changes: [{ path: [] }] },
     { version: 1, changes: [{ path: ['scenes'] }] }, { version: 1, changes: [{ path: ['facts', '__proto__'], to: 1 }] }]
        .forEach(function (bad) {
            expect.throws(function () { H.applyPatch(base, bad); }, 'malformed', JSON.stringify(bad));
        });
});

cases('validate throws', [
    { name: 'not an object', h: function () { return 'x'; }, message: 'not version 1' },
    { name: 'version 2', h: function (h) { h.version = 2; return h; }, message: 'not version 1' },
    { name: 'no baseline', h: function (h) { delete h.baseline; return h; }, message: 'no baseline' },
    { name: 'baseline setup without facts', h: function (h) { h.baseline.setup = {}; return h; }, message: 'no setup' },
    { name: 'baseline afterScene as text', h: function (h) { h.baseline.afterScene = '0'; return h; }, message: 'boundary' },
    { name: 'events not an array', h: function (h) { h.events = {}; return h; }, message: 'event list' },
    { name: 'out of order', h: function (h) { h.events.reverse(); return h; }, message: 'out of order' },
    { name: 'repeated id', h: function (h) { h.events[1].id = 'e1'; return h; }, message: 'repeated' },
    { name: 'event id equal to the baseline', h: function (h) { h.events[0].id = 'base'; return h; }, message: 'repeated' },
    { name: 'non-numeric afterScene', h: function (h) { h.events[0].afterScene = '1'; return h; }, message: 'boundary' },
    { name: 'fractional afterScene', h: function (h) { h.events[0].afterScene = 1.5; return h; }, message: 'boundary' },
    { name: 'sequence not rising', h: function (h) { h.events[1].sequence = 1; return h; }, message: 'out of order' },
    { name: 'malformed patch', h: function (h) { h.events[0].patch = {}; return h; }, message: 'malformed' },
    { name: 'effects an array', h: function (h) { h.events[0].effects = []; return h; }, message: 'effects' },
], function (row) {
    var record = storyRecord({ scenes: 3 });
    var h = edit(edit(history(record, 0), 'e1', 1, function (s) { s.facts.goal = 'x'; }), 'e2', 2,
                 function (s) { s.facts.goal = 'y'; });
    expect.ok(H.validate(copy(h)));
    expect.throws(function () { H.validate(row.h(copy(h))); }, row.message);
});

test('the legacy history the host builds when trim cannot passes validate', function () {
    var h = history(storyRecord({ scenes: 4 }), 4);
    var baseline = copy(h.baseline);
    baseline.observedSourceScene = baseline.afterScene;
    baseline.afterScene = 0;
    baseline.historicalSetup = 'legacy-observed';
    expect.ok(H.validate({ version: 1, baseline: baseline, events: [] }));
});

test('effectsForSetup', function () {
    var before = H.setupOf(storyRecord({
        facts: { item: 'Lamp', special: null, protagonistLook: 'tall', startingRelationships: { version: 1, characters: [
            { character: 'Mara', towardPlayer: { trust: 10, bond: 5 }, fromPlayer: {} }] } },
        authorCast: [{ name: 'Mara', hair: 'red', role: 'keeper' }, { name: 'Old', look: 'grey' }],
        authorVars: { courage: { type: 'stat', value: 1, desc: 'c' }, gone: { type: 'flag', value: true, desc: '' } },
    }));
    var after = copy(before);
    after.authorCast = [{ name: 'Mara', hair: 'black', role: '' }, { name: 'New', look: 'young' }, { name: 'Oldest', look: 'grey' }];
    after.facts.item = 'Rope';
    after.facts.special = { id: 'a', label: 'A' };
    after.facts.protagonistLook = 'short';
    after.facts.protagonistHair = 'blond';
    after.facts.startingRelationships.characters[0].towardPlayer = { trust: 20 };
    after.facts.startingRelationships.characters[0].fromPlayer = { attraction: 3 };
    after.authorVars = { courage: { type: 'stat', value: 4, desc: 'c' } };
    var effects = H.effectsForSetup(before, after, { ok: true, patch: { renames: [{ from: 'Old', to: 'Oldest' }] } });
    expect.equal(effects.renames, [{ from: 'Old', to: 'Oldest' }]);
    expect.equal(effects.addedCast, [{ name: 'New', look: 'young' }]);
    expect.equal(effects.profiles, { version: 1, edits: [
        { sourceName: 'Mara', set: { hair: 'black' }, clear: ['role'] },
        { sourceName: 'Ada', set: { look: 'short', hair: 'blond' }, clear: [] }] });
    expect.equal(effects.relationships, [{ character: 'Mara', axes: { set: { trust: 20 }, clear: [] },
                                           fromPlayer: { set: { attraction: 3 }, clear: [] },
                                           bond: { op: 'clear', value: null } }]);
    expect.equal(effects.variables, { remove: ['gone'], definitions: { courage: { type: 'stat', value: 4, desc: 'c' } },
                                      values: { courage: 4 } });
    expect.equal(effects.inventoryChanges, [{ item: 'Lamp', op: 'remove' }, { item: 'Rope', op: 'add', desc: '' }]);
    expect.equal(effects.specialChanged, true);
    expect.equal(H.effectsForSetup(before, copy(before), { ok: true }), {}, 'no change, no effects');
});

test('applyBoundaryFacts keeps plot lifecycle and asks the deadline of new timed points', function () {
    var record = storyRecord({ scenes: 4, facts: { plotPoints: [{ id: 'p1', at: 2, beat: 'Storm' }] } });
    var h = edit(history(record, 0), 'e1', 3, function (s) {
        s.facts.plotPoints = [{ id: 'p1', at: 2, beat: 'Storm' }, { id: 'p2', beat: 'Ship', timing: { after: 2 } }];
        s.facts.goal = 'Sail';
    });
    var event = h.events[0];
    var replayed = copy(record.facts);
    replayed.plotPoints = [{ id: 'p1', at: 2, beat: 'Storm', fired: true, openedAt: 2 }];
    var calls = [];
    var facts = H.applyBoundaryFacts(replayed, event, function (point, boundary) {
        calls.push([point.id, boundary]);
        return boundary + point.timing.after + 0.7;
    });
    expect.equal(calls, [['p2', 3]]);
    expect.equal(facts.goal, 'Sail');
    expect.equal(facts.plotPoints, [{ id: 'p1', at: 2, beat: 'Storm', fired: true, openedAt: 2 },
                                    { id: 'p2', beat: 'Ship', timing: { after: 2 }, at: 5 }]);
    expect.equal(H.applyBoundaryFacts(replayed, event, undefined).plotPoints[1].at, undefined, 'no deadline function');
    expect.equal(H.applyBoundaryFacts(replayed, event, function () { return 'soon'; }).plotPoints[1].at, undefined);
    expect.equal(H.applyBoundaryFacts(replayed, { id: 'r', afterScene: 1, effects: {} }, null), replayed,
                 'an event without a patch');
    expect.throws(function () { H.applyBoundaryFacts(null, event, null); }, 'need facts');
});
