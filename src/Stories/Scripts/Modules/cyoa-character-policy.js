// The character-edit policy: which fields an edit may change, in which scope, and how.
// Rules: docs/story-rules.md, "Character policy". Runs beside cyoa-special alone.
var NarvexCharacterPolicy = (function () {
    'use strict';

    var PROFILE_FIELDS = ['role', 'look', 'age', 'gender', 'height', 'hair', 'breasts', 'bodyType', 'portraitBg',
                          'portraitAngle', 'personality', 'agenda', 'boundary', 'wearing', 'pose', 'expression', 'ref',
                          'uploadRef', 'portraitRef', 'refHash', 'libraryLabel'];
    var VISUAL_FIELDS = ['look', 'age', 'gender', 'height', 'hair', 'breasts', 'bodyType', 'portraitBg',
                         'portraitAngle'];
    var LIVE_FIELDS = ['wearing', 'pose', 'expression'];
    var EDITS_KEY = 'narvex.characterEdits.v1';
    var HISTORY_KEY = 'narvex.editHistory.v1';
    var ID_KEY = 'tessary.characterID';
    var YOU = '__you__';
    var MAX_EDITS = 32;

    function isObject(value) {
        return value !== null && typeof value === 'object' && !Array.isArray(value);
    }
    function has(object, key) {
        return Object.prototype.hasOwnProperty.call(object, key);
    }
    function copy(value) {
        return JSON.parse(JSON.stringify(value));
    }
    function canonical(value) {
        if (Array.isArray(value))
            return '[' + value.map(canonical).join(',') + ']';
        if (isObject(value))
            return '{' + Object.keys(value).sort().map(function (key) {
                return JSON.stringify(key) + ':' + canonical(value[key]);
            }).join(',') + '}';
        return JSON.stringify(value);
    }
    function nameKey(name) {
        return typeof name === 'string' ? name.trim().toLowerCase() : '';
    }
    function isText(value) {
        return typeof value === 'string' && value.trim() !== '';
    }
    function textOf(value) {
        if (typeof value === 'string')
            return value.trim();
        if (typeof value === 'number' && Number.isFinite(value))
            return String(value);
        return '';
    }
    function identityOf(member) {
        if (!isObject(member))
            return null;
        if (typeof member[ID_KEY] === 'string')
            return member[ID_KEY];
        return typeof member.characterId === 'string' ? member.characterId : null;
    }
    function refusal(code) {
        return { ok: false, record: null, impact: { changed: false, visual: false }, patch: null, code: code };
    }
    function accepted(record, changed, visual, patch) {
        return { ok: true, record: record, impact: { changed: changed, visual: visual }, patch: patch, code: null };
    }

    // FNV-1a over the UTF-16 code units of the visual fields' canonical text.
    function portraitHash(member) {
        var fields = {};
        if (isObject(member)) {
            VISUAL_FIELDS.slice().sort().forEach(function (field) {
                var text = textOf(member[field]);
                if (text !== '')
                    fields[field] = text;
            });
        }
        var text = canonical(fields);
        var hash = 0x811c9dc5;
        for (var i = 0; i < text.length; ++i) {
            hash ^= text.charCodeAt(i);
            hash = Math.imul(hash, 0x01000193) >>> 0;
        }
        return 'p1-' + ('0000000' + hash.toString(16)).slice(-8);
    }

    function isComplete(record) {
        return isObject(record) && isObject(record.facts) && Array.isArray(record.authorCast)
            && Array.isArray(record.scenes);
    }
    // The host's StoryDocument::isReadOnly, rule for rule.
    function isReadOnly(record) {
        var policy = record.transferPolicy;
        if (isObject(policy) && (policy.readOnly === true || policy.sourceReadOnly === true))
            return true;
        return isObject(record.standalone) && record.standalone.generation === false;
    }
    function isImported(record) {
        return isObject(record.transferProvenance);
    }

    // Scoped edits of one character in the current scene --------------------------------------

    function planRun(record, request) {
        var scope = request.scope;
        var set = has(request, 'set') ? request.set : {};
        var clear = has(request, 'clear') ? request.clear : [];
        if (!isObject(set) || !Array.isArray(clear) || !clear.every(function (field) { return typeof field === 'string'; }))
            return refusal('field');
        var fields = Object.keys(set).concat(clear);
        var otherScope = fields.some(function (field) {
            return PROFILE_FIELDS.indexOf(field) >= 0 && (LIVE_FIELDS.indexOf(field) >= 0) !== (scope === 'run-state');
        });
        if (otherScope)
            return refusal('scope');
        if (!record.scenes.length)
            return refusal('no_scene');

        var target = request.target;
        if (!isObject(target) || !isText(target.name))
            return refusal('unknown_target');
        var current = isObject(request.current) ? request.current : {};
        var isProtagonist = target.id === YOU || nameKey(target.name) === nameKey(record.facts.protagonist);
        var members = record.authorCast.filter(function (member) {
            return isObject(member) && nameKey(member.name) === nameKey(target.name);
        });
        if (!isProtagonist && members.length > 1)
            return refusal('ambiguous');
        if (!isProtagonist && !members.length && !Object.keys(current).length)
            return refusal('unknown_target');
        if (has(target, 'id')) {
            var identity = isProtagonist ? YOU : identityOf(members.length ? members[0] : current);
            if (identity !== target.id)
                return refusal('identity');
        }
        if (has(set, 'name'))
            return refusal(isImported(record) ? 'anchored' : 'field');
        var wellFormed = fields.every(function (field) { return PROFILE_FIELDS.indexOf(field) >= 0; })
            && Object.keys(set).every(function (field) {
                var value = set[field];
                return typeof value === 'string' && Array.from(value).length <= 2000;
            });
        if (!wellFormed)
            return refusal('field');

        var cleared = Array.isArray(current.profileClears) ? current.profileClears : [];
        var changed = false;
        var visual = false;
        Object.keys(set).forEach(function (field) {
            if (textOf(current[field]) !== set[field].trim() || cleared.indexOf(field) >= 0) {
                changed = true;
                visual = visual || VISUAL_FIELDS.indexOf(field) >= 0 || field === 'ref';
            }
        });
        clear.forEach(function (field) {
            if (textOf(current[field]) !== '') {
                changed = true;
                visual = visual || VISUAL_FIELDS.indexOf(field) >= 0 || field === 'ref';
            }
        });
        var edit = { sourceName: target.name, set: copy(set), clear: clear.slice() };
        if (typeof target.id === 'string' && target.id !== YOU)
            edit.characterID = target.id;

        var result = copy(record);
        if (changed && !has(record, HISTORY_KEY)) {
            var latest = result.scenes[result.scenes.length - 1];
            if (!isObject(latest))
                return refusal('incomplete');
            var recorded = isObject(latest[EDITS_KEY]) && latest[EDITS_KEY].version === 1
                && Array.isArray(latest[EDITS_KEY].edits) ? latest[EDITS_KEY].edits : [];
            if (recorded.length >= MAX_EDITS)
                return refusal('field');
            latest[EDITS_KEY] = { version: 1, edits: recorded.concat([edit]) };
        }
        return accepted(result, changed, visual, edit);
    }

    // Edits of the starting setup -----------------------------------------------------------

    function planSetup(record, request) {
        var candidate = request.candidate;
        if (!isComplete(candidate) || canonical(candidate.scenes) !== canonical(record.scenes))
            return refusal('candidate');
        if (candidate.id !== record.id)
            return refusal('identity');
        var origins = request.origins;
        var originNames = record.authorCast.map(function (member) { return isObject(member) ? member.name : null; });
        if (!Array.isArray(origins) || canonical(origins) !== canonical(originNames))
            return refusal('candidate');

        var names = {};
        for (var i = 0; i < candidate.authorCast.length; ++i) {
            var member = candidate.authorCast[i];
            if (!isObject(member) || !isText(member.name))
                return refusal('candidate');
            if (has(names, nameKey(member.name)))
                return refusal('duplicate_name');
            names[nameKey(member.name)] = true;
        }

        var previousByName = {};
        var previousById = {};
        record.authorCast.forEach(function (member) {
            if (!isObject(member))
                return;
            previousByName[nameKey(member.name)] = member;
            var id = identityOf(member);
            if (id !== null) {
                if (has(previousById, id))
                    previousById[id] = null;
                else
                    previousById[id] = member;
            }
        });

        var renames = [];
        var visual = false;
        var seenIds = {};
        for (var k = 0; k < candidate.authorCast.length; ++k) {
            var next = candidate.authorCast[k];
            var id = identityOf(next);
            if (id !== null) {
                if (has(seenIds, id) || previousById[id] === null)
                    return refusal('ambiguous');
                seenIds[id] = true;
            }
            var sameName = previousByName[nameKey(next.name)];
            var byId = id !== null && has(previousById, id) ? previousById[id] : null;
            if (sameName && identityOf(sameName) !== null && identityOf(sameName) !== id)
                return refusal('identity');
            var previous = sameName || byId;
            if (!sameName && byId)
                renames.push({ from: byId.name, to: next.name });
            if (!previous || portraitHash(previous) !== portraitHash(next))
                visual = true;
        }
        if (renames.length) {
            if (isImported(record))
                return refusal('anchored');
            if (request.active !== true)
                return refusal('inactive_rename');
        }
        var changed = ['facts', 'authorCast', 'authorVars', 'opening', 'seed', 'catalogPremise'].some(function (key) {
            return canonical(record[key]) !== canonical(candidate[key]);
        });
        return accepted(copy(candidate), changed, visual, { renames: renames });
    }

    function plan(record, request) {
        if (!isComplete(record))
            return refusal('incomplete');
        if (isReadOnly(record))
            return refusal('read_only');
        if (!isObject(request))
            return refusal('scope');
        if (request.scope === 'run-profile' || request.scope === 'run-state')
            return planRun(record, request);
        if (request.scope === 'starting-setup')
            return planSetup(record, request);
        return refusal('scope');
    }

    return Object.freeze({
        version: 1,
        profileFields: PROFILE_FIELDS.slice(),
        visualFields: VISUAL_FIELDS.slice(),
        liveFields: LIVE_FIELDS.slice(),
        portraitHash: portraitHash,
        plan: plan,
    });
})();
