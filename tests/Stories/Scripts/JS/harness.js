// The module test harness: evaluated before the test files, after the contract modules.
// A test file calls test(name, fn) or cases(name, rows, fn); the runner then calls runTests().
var registeredTests = [];

function canonical(value) {
    if (Array.isArray(value))
        return '[' + value.map(canonical).join(',') + ']';
    if (value !== null && typeof value === 'object')
        return '{' + Object.keys(value).sort().filter(function (key) { return value[key] !== undefined; })
            .map(function (key) { return JSON.stringify(key) + ':' + canonical(value[key]); }).join(',') + '}';
    return value === undefined ? 'undefined' : JSON.stringify(value);
}

function fail(message) {
    throw new Error(message);
}

var expect = {
    equal: function (actual, expected, what) {
        if (canonical(actual) !== canonical(expected))
            fail((what ? what + ': ' : '') + 'got ' + canonical(actual) + ', expected ' + canonical(expected));
    },
    ok: function (condition, what) {
        if (!condition)
            fail(what || 'expected a true condition');
    },
    // Calls fn and expects it to throw an Error whose message contains `fragment` (when given).
    throws: function (fn, fragment, what) {
        var thrown = null;
        try {
            fn();
        } catch (error) {
            thrown = error;
        }
        if (thrown === null)
            fail((what ? what + ': ' : '') + 'did not throw');
        if (!(thrown instanceof Error))
            fail((what ? what + ': ' : '') + 'threw something that is no Error: ' + String(thrown));
        if (fragment && String(thrown.message).indexOf(fragment) < 0)
            fail((what ? what + ': ' : '') + 'threw "' + thrown.message + '", expected "' + fragment + '"');
    },
};

function test(name, fn) {
    registeredTests.push({ name: name, fn: fn });
}

// One test per row; a row's `name` names it.
function cases(name, rows, fn) {
    rows.forEach(function (row, index) {
        test(name + ' / ' + (row.name || String(index)), function () { fn(row); });
    });
}

// Deep copy, so that a test sees whether a module changed its input.
function copy(value) {
    return JSON.parse(JSON.stringify(value));
}

function runTests() {
    var failures = [];
    registeredTests.forEach(function (entry) {
        try {
            entry.fn();
        } catch (error) {
            failures.push(entry.name + ': ' + (error instanceof Error ? error.message : String(error)));
        }
    });
    return JSON.stringify({ count: registeredTests.length, failures: failures });
}

// A story record in the JSON form the host sends: `scenes` is a number of plain scenes or a list
// of scene extension objects (one per scene); `facts` members are written over the defaults.
function storyRecord(options) {
    options = options || {};
    var facts = { title: 'The Lighthouse', protagonist: 'Ada', goal: 'Find the keeper', tone: '', special: null,
                  targetScenes: 0, plotPoints: [], achievements: [] };
    Object.keys(options.facts || {}).forEach(function (key) { facts[key] = options.facts[key]; });
    var scenes = typeof options.scenes === 'number' ? new Array(options.scenes).fill(null).map(function () { return {}; })
        : (options.scenes || []);
    var record = {
        schemaVersion: 1, id: 'story-1', title: facts.title, facts: facts, authorVars: options.authorVars || {},
        authorCast: options.authorCast || [], opening: 'The lamp is dark.', draft: false, createdAt: 0, updatedAt: 0,
        scenes: scenes.map(function (extensions, index) {
            var scene = { narration: 'Scene ' + (index + 1) + '.', choices: [{ text: 'Climb' }], isEnding: false,
                          stateChanges: [] };
            Object.keys(extensions).forEach(function (key) { scene[key] = extensions[key]; });
            return scene;
        }),
    };
    Object.keys(options.extensions || {}).forEach(function (key) { record[key] = options.extensions[key]; });
    return record;
}
