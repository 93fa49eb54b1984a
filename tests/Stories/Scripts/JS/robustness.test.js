// The checking functions answer any JSON input with a value, never an exception, and leave
// their inputs as they were; the building functions refuse malformed input with an Error.
var ODD_VALUES = [null, true, 0, -1, 1e300, '', 'x', [], [null], {}, { scenes: 5 }, { scenes: [null, 5, 'x'] },
                  { facts: null, scenes: [] }, { facts: [], authorCast: {}, scenes: [] },
                  { version: 1, characters: [{ character: { name: 'x' } }] },
                  { 'narvex.editHistory.v1': 'x', scenes: [{ 'narvex.special.v1': 1 }] },
                  { scope: 'starting-setup', candidate: 5 }, { scope: 'run-state', target: [], set: [], clear: {} }];

function each(fn) {
    ODD_VALUES.forEach(function (a) {
        ODD_VALUES.forEach(function (b) {
            var before = [copy(a), copy(b)];
            var result = fn(a, b);
            expect.ok(result !== undefined, 'an answer for ' + canonical([a, b]));
            JSON.stringify(result);
            expect.equal([a, b], before, 'inputs unchanged');
        });
    });
}

test('validateSpecial', function () { each(function (a) { return NarvexSpecial.validateSpecial(a); }); });
test('normalizeTurnEvent', function () { each(function (a) { return NarvexSpecial.normalizeTurnEvent(a); }); });
test('requiresTracking', function () { each(NarvexSpecial.requiresTracking); });
test('deriveSpecialState', function () {
    each(function (a, b) {
        var status = NarvexSpecial.deriveSpecialState(a, b);
        ['ok', 'limited', 'pending', 'available'].forEach(function (key) {
            expect.equal(typeof status[key], 'boolean', key);
        });
        expect.equal(typeof status.reason, 'string');
        return status;
    });
});
test('normalizeStartingRelationships', function () { each(NarvexSocialState.normalizeStartingRelationships); });
test('plan', function () {
    each(function (a, b) {
        var answer = NarvexCharacterPolicy.plan(a, b);
        expect.equal(typeof answer.ok, 'boolean');
        return answer;
    });
});
test('portraitHash', function () { each(function (a) { return NarvexCharacterPolicy.portraitHash(a); }); });

test('the building functions throw Errors, not other values', function () {
    var H = NarvexEditHistory;
    ODD_VALUES.forEach(function (value) {
        [function () { H.validate(value); }, function () { H.project(value, 1); }, function () { H.trim(value, 1); },
         function () { H.append(value, {}); }, function () { H.attach({}, value); },
         function () { H.applyPatch(H.setupOf({}), value); }, function () { H.create(value, value); }]
            .forEach(function (call) { expect.throws(call); });
    });
});
