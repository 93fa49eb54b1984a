// NarvexCharacterPolicy: field lists, portrait hash and edit plans with every refusal code.
var P = NarvexCharacterPolicy;

function cast() {
    return [{ name: 'Mara', hair: 'red', look: 'tall', 'tessary.characterID': 'id-mara' }, { name: 'Wren', role: 'pilot' }];
}
function run(scope, fields) {
    var request = { scope: scope, target: { name: 'Mara', id: 'id-mara' }, set: {}, clear: [],
                    current: { name: 'Mara', hair: 'red', look: 'tall', profileClears: [] } };
    Object.keys(fields || {}).forEach(function (key) { request[key] = fields[key]; });
    return request;
}
function setupRequest(record, change, fields) {
    var candidate = copy(record);
    change(candidate);
    var request = { scope: 'starting-setup', candidate: candidate, active: true,
                    origins: record.authorCast.map(function (member) { return member.name; }) };
    Object.keys(fields || {}).forEach(function (key) { request[key] = fields[key]; });
    return request;
}
function played(extensions) {
    return storyRecord({ scenes: 2, authorCast: cast(), extensions: extensions });
}
function fresh(extensions) {
    return storyRecord({ scenes: 0, authorCast: cast(), extensions: extensions });
}

test('version and field lists', function () {
    expect.equal(P.version, 1);
    [P.profileFields, P.visualFields, P.liveFields].forEach(function (list) {
        expect.ok(Array.isArray(list) && list.length > 0);
    });
    P.visualFields.concat(P.liveFields).forEach(function (field) {
        expect.ok(P.profileFields.indexOf(field) >= 0, field + ' is a profile field');
    });
});

test('portraitHash', function () {
    var a = { name: 'Mara', hair: 'red', look: 'tall', ref: 'a.png', role: 'keeper' };
    var b = { name: 'Other', hair: ' red ', look: 'tall', ref: 'b.png', role: 'pilot', age: '' };
    expect.equal(P.portraitHash(a), P.portraitHash(b), 'equal portraits');
    expect.ok(P.portraitHash(a) !== P.portraitHash({ hair: 'black', look: 'tall' }), 'another hair');
    expect.ok(/^p1-[0-9a-f]{8}$/.test(P.portraitHash(a)));
    expect.equal(P.portraitHash(null), P.portraitHash({}));
});

// Every refusal code from a request that earns it.
cases('refusals', [
    { name: 'incomplete record', record: function () { return { id: 'x', facts: {} }; }, request: run('run-profile'),
      code: 'incomplete' },
    { name: 'read-only copy', record: function () { return played({ transferPolicy: { version: 2, readOnly: true } }); },
      request: run('run-profile', { set: { hair: 'black' } }), code: 'read_only' },
    { name: 'recorded edition', record: function () { return played({ standalone: { generation: false } }); },
      request: run('run-profile'), code: 'read_only' },
    { name: 'unknown scope', record: played, request: run('everything'), code: 'scope' },
    { name: 'live field under run-profile', record: played, request: run('run-profile', { set: { pose: 'sitting' } }),
      code: 'scope' },
    { name: 'profile field under run-state', record: played, request: run('run-state', { clear: ['hair'] }), code: 'scope' },
    { name: 'no scene', record: fresh, request: run('run-profile', { set: { hair: 'black' } }), code: 'no_scene' },
    { name: 'no target', record: played, request: run('run-profile', { target: { id: 'id-mara' } }), code: 'unknown_target' },
    { name: 'unknown character', record: played,
      request: run('run-profile', { target: { name: 'Nobody' }, current: {} }), code: 'unknown_target' },
    { name: 'two members of one name', record: function () {
        var record = played();
        record.authorCast.push({ name: ' mara ' });
        return record; }, request: run('run-profile', { set: { hair: 'black' } }), code: 'ambiguous' },
    { name: 'another identity', record: played,
      request: run('run-profile', { target: { name: 'Mara', id: 'id-other' } }), code: 'identity' },
    { name: 'rename in an imported run', record: function () {
        return played({ transferProvenance: { sourceApp: 'tessary', sourceStoryID: 's' } }); },
      request: run('run-profile', { set: { name: 'Marah' } }), code: 'anchored' },
    { name: 'unsupported field', record: played, request: run('run-profile', { set: { wings: 'yes' } }), code: 'field' },
    { name: 'value not a text', record: played, request: run('run-profile', { set: { hair: 5 } }), code: 'field' },
    { name: 'clear not a list of texts', record: played, request: run('run-profile', { clear: [1] }), code: 'field' },
    { name: 'setup candidate without scenes', record: fresh,
      request: { scope: 'starting-setup', candidate: { id: 'story-1', facts: {} }, active: true, origins: [] },
      code: 'candidate' },
    { name: 'setup candidate with other scenes', record: played,
      request: function (record) { return setupRequest(record, function (c) { c.scenes.pop(); }); }, code: 'candidate' },
    { name: 'setup of another story', record: fresh,
      request: function (record) { return setupRequest(record, function (c) { c.id = 'story-2'; }); }, code: 'identity' },
    { name: 'setup with a changed pinned identity', record: fresh,
      request: function (record) { return setupRequest(record, function (c) { c.authorCast[0]['tessary.characterID'] = 'id-x'; }); },
      code: 'identity' },
    { name: 'setup with a repeated name', record: fresh,
      request: function (record) { return setupRequest(record, function (c) { c.authorCast[1].name = 'MARA '; }); },
      code: 'duplicate_name' },
    { name: 'setup with a repeated identity', record: fresh,
      request: function (record) { return setupRequest(record, function (c) {
          c.authorCast[1]['tessary.characterID'] = 'id-mara'; }); }, code: 'ambiguous' },
    { name: 'setup rename while inactive', record: fresh,
      request: function (record) { return setupRequest(record, function (c) { c.authorCast[0].name = 'Marah'; },
                                                       { active: false }); }, code: 'inactive_rename' },
    { name: 'setup rename of an imported run', record: function () { return fresh({ transferProvenance: {} }); },
      request: function (record) { return setupRequest(record, function (c) { c.authorCast[0].name = 'Marah'; }); },
      code: 'anchored' },
], function (row) {
    var record = row.record();
    var request = typeof row.request === 'function' ? row.request(record) : row.request;
    expect.equal(P.plan(record, request),
                 { ok: false, record: null, impact: { changed: false, visual: false }, patch: null, code: row.code });
});

test('run-profile edit without an edit history records it in the latest scene', function () {
    var record = played();
    var answer = P.plan(record, run('run-profile', { set: { hair: 'black', role: 'keeper' }, clear: ['look'] }));
    expect.equal(answer.ok, true);
    expect.equal(answer.impact, { changed: true, visual: true });
    expect.equal(answer.patch, { sourceName: 'Mara', set: { hair: 'black', role: 'keeper' }, clear: ['look'],
                                 characterID: 'id-mara' });
    expect.equal(answer.record.scenes[1]['narvex.characterEdits.v1'], { version: 1, edits: [answer.patch] });
    expect.equal(answer.record.scenes[0]['narvex.characterEdits.v1'], undefined);
    expect.equal(record.scenes[1]['narvex.characterEdits.v1'], undefined, 'the input is unchanged');
});

test('run-state edit with an edit history leaves the record to the history', function () {
    var record = played({ 'narvex.editHistory.v1': NarvexEditHistory.create(played(), { id: 'b', afterScene: 2 }) });
    var answer = P.plan(record, run('run-state', { set: { pose: 'kneeling' } }));
    expect.equal(answer.impact, { changed: true, visual: false });
    expect.equal(answer.record, record);
    expect.equal(answer.patch.set, { pose: 'kneeling' });
});

test('an edit that changes nothing', function () {
    var answer = P.plan(played(), run('run-profile', { set: { hair: 'red' }, clear: ['agenda'] }));
    expect.equal([answer.ok, answer.impact], [true, { changed: false, visual: false }]);
    expect.equal(answer.record, played());
});

test('the protagonist', function () {
    var request = run('run-profile', { target: { name: 'Ada', id: '__you__' }, set: { look: 'tall' }, current: { look: '' } });
    var answer = P.plan(played(), request);
    expect.equal([answer.ok, answer.impact.visual, answer.patch.characterID], [true, true, undefined]);
});

test('starting-setup edits', function () {
    var record = fresh();
    var answer = P.plan(record, setupRequest(record, function (c) { c.facts.goal = 'Sail home'; }));
    expect.equal([answer.ok, answer.impact, answer.patch], [true, { changed: true, visual: false }, { renames: [] }]);
    expect.equal(answer.record.facts.goal, 'Sail home');

    answer = P.plan(record, setupRequest(record, function (c) { c.authorCast[0].name = 'Marah'; c.authorCast[0].hair = 'grey'; }));
    expect.equal([answer.ok, answer.impact.visual, answer.patch], [true, true, { renames: [{ from: 'Mara', to: 'Marah' }] }]);

    answer = P.plan(record, setupRequest(record, function (c) { c.authorCast.push({ name: 'Ivo' }); }));
    expect.equal([answer.ok, answer.impact], [true, { changed: true, visual: true }]);

    answer = P.plan(record, setupRequest(record, function () {}));
    expect.equal([answer.ok, answer.impact], [true, { changed: false, visual: false }]);
});
