// The edit history of a story's setup: baseline, events as patches, projection, trimming.
// Rules: docs/story-rules.md, "Edit history".
var NarvexEditHistory = (function () {
    'use strict';

    var KEY = 'narvex.editHistory.v1';
    var SETUP_KEYS = ['facts', 'authorCast', 'authorVars', 'opening', 'seed', 'catalogPremise'];
    var UNSAFE_KEYS = ['__proto__', 'constructor', 'prototype'];
    var LIFECYCLE_KEYS = ['fired', 'opened', 'openedAt', 'resolved', 'resolvedAt', 'deadlineAtOpen'];

    function isObject(value) {
        return value !== null && typeof value === 'object' && !Array.isArray(value);
    }
    function has(object, key) {
        return Object.prototype.hasOwnProperty.call(object, key);
    }
    function copy(value) {
        return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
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
    function same(a, b) {
        return canonical(a) === canonical(b);
    }
    function isText(value) {
        return typeof value === 'string' && value.trim() !== '';
    }
    function isCount(value) {
        return typeof value === 'number' && Number.isInteger(value) && value >= 0;
    }
    function fail(message) {
        throw new Error(message);
    }
    function isSetup(setup) {
        return isObject(setup) && isObject(setup.facts);
    }

    function setupOf(record) {
        var source = isObject(record) ? record : {};
        var setup = {
            facts: isObject(source.facts) ? copy(source.facts) : {},
            authorCast: Array.isArray(source.authorCast) ? copy(source.authorCast) : [],
            authorVars: isObject(source.authorVars) ? copy(source.authorVars) : {},
            opening: typeof source.opening === 'string' ? source.opening : '',
            seed: typeof source.seed === 'string' ? source.seed : '',
        };
        if (has(source, 'catalogPremise'))
            setup.catalogPremise = copy(source.catalogPremise);
        return setup;
    }

    // Patches ---------------------------------------------------------------------------------

    function diff(before, after, path, changes) {
        if (isObject(before) && isObject(after)) {
            var keys = Object.keys(before).concat(Object.keys(after).filter(function (key) {
                return !has(before, key);
            })).sort();
            keys.forEach(function (key) {
                var inBefore = has(before, key);
                var inAfter = has(after, key);
                if (inBefore && inAfter) {
                    diff(before[key], after[key], path.concat([key]), changes);
                } else {
                    var change = { path: path.concat([key]) };
                    if (inBefore)
                        change.from = copy(before[key]);
                    if (inAfter)
                        change.to = copy(after[key]);
                    changes.push(change);
                }
            });
        } else if (Array.isArray(before) && Array.isArray(after) && before.length === after.length && path.length) {
            // Element by element, so that an edit of one cast member conflicts with no other.
            before.forEach(function (element, index) {
                diff(element, after[index], path.concat([String(index)]), changes);
            });
        } else if (!same(before, after)) {
            changes.push({ path: path, from: copy(before), to: copy(after) });
        }
    }

    function patchSetup(before, after) {
        if (!isSetup(before) || !isSetup(after))
            fail('A setup needs its facts.');
        var changes = [];
        diff(before, after, [], changes);
        return { version: 1, changes: changes };
    }

    function checkPatch(patch) {
        var wellFormed = isObject(patch) && patch.version === 1 && Array.isArray(patch.changes)
            && patch.changes.every(function (change) {
                return isObject(change) && Array.isArray(change.path) && change.path.length > 0
                    && SETUP_KEYS.indexOf(change.path[0]) >= 0
                    && change.path.every(function (key) {
                        return typeof key === 'string' && key !== '' && UNSAFE_KEYS.indexOf(key) < 0;
                    });
            });
        if (!wellFormed)
            fail('This setup edit is malformed.');
    }

    // An array element's place, for a path step such as "2".
    function elementIndex(node, key) {
        return Array.isArray(node) && /^(0|[1-9][0-9]*)$/.test(key) && Number(key) < node.length ? Number(key) : -1;
    }
    function hasStep(node, key) {
        return isObject(node) ? has(node, key) : elementIndex(node, key) >= 0;
    }

    // The value at `path` inside `root`: {found, value}.
    function lookUp(root, path) {
        var node = root;
        for (var i = 0; i < path.length; ++i) {
            if (!hasStep(node, path[i]))
                return { found: false };
            node = node[path[i]];
        }
        return { found: true, value: node };
    }

    function write(root, path, change) {
        var node = root;
        for (var i = 0; i < path.length - 1; ++i) {
            if (!isObject(node[path[i]]) && !Array.isArray(node[path[i]]))
                node[path[i]] = {};
            node = node[path[i]];
        }
        var last = path[path.length - 1];
        if (Array.isArray(node)) {
            if (elementIndex(node, last) < 0 || !has(change, 'to'))
                fail('This setup edit does not apply to the current setup.');
            node[Number(last)] = copy(change.to);
        } else if (has(change, 'to')) {
            node[last] = copy(change.to);
        } else {
            delete node[last];
        }
    }

    function applyPatch(setup, patch) {
        if (!isSetup(setup))
            fail('A setup needs its facts.');
        checkPatch(patch);
        var result = copy(setup);
        patch.changes.forEach(function (change) {
            var current = lookUp(result, change.path);
            var expected = has(change, 'from');
            if (current.found !== expected || (expected && !same(current.value, change.from)))
                fail('This setup edit does not apply to the current setup.');
            write(result, change.path, change);
        });
        if (!isSetup(result))
            fail('This setup edit does not apply to the current setup.');
        return result;
    }

    // Histories -------------------------------------------------------------------------------

    function validate(history) {
        if (!isObject(history) || history.version !== 1)
            fail('The edit history is not version 1.');
        var baseline = history.baseline;
        if (!isObject(baseline) || !isText(baseline.id))
            fail('The edit history has no baseline.');
        if (!isCount(baseline.afterScene))
            fail('The edit history\u2019s baseline has no scene boundary.');
        if (!isSetup(baseline.setup))
            fail('The edit history\u2019s baseline has no setup.');
        if (!Array.isArray(history.events))
            fail('The edit history has no event list.');
        var ids = {};
        ids[baseline.id] = true;
        var boundary = baseline.afterScene;
        var sequence = 0;
        history.events.forEach(function (event) {
            if (!isObject(event) || !isText(event.id))
                fail('An edit event has no identifier.');
            if (has(ids, event.id))
                fail('An edit event identifier is repeated.');
            ids[event.id] = true;
            if (!isCount(event.afterScene))
                fail('An edit event has no scene boundary.');
            if (event.afterScene < boundary)
                fail('Edit events are out of order.');
            boundary = event.afterScene;
            if (has(event, 'sequence')) {
                if (!Number.isInteger(event.sequence) || event.sequence <= sequence)
                    fail('Edit events are out of order.');
                sequence = event.sequence;
            }
            checkPatch(event.patch);
            if (has(event, 'effects') && !isObject(event.effects))
                fail('An edit event has malformed effects.');
        });
        return true;
    }

    function create(record, options) {
        if (!isObject(options) || !isText(options.id))
            fail('A new edit history needs an identifier.');
        if (!isCount(options.afterScene))
            fail('A new edit history needs a scene boundary.');
        var setup = setupOf(record);
        var special = has(setup.facts, 'special') && setup.facts.special !== undefined ? setup.facts.special : null;
        return {
            version: 1,
            baseline: { id: options.id, afterScene: options.afterScene, setup: setup, baseSpecial: copy(special) },
            events: [],
        };
    }

    function attach(record, history) {
        if (!isObject(record))
            fail('An edit history is attached to a story record.');
        validate(history);
        var result = copy(record);
        result[KEY] = copy(history);
        return result;
    }

    function project(history, count, sequence) {
        validate(history);
        if (typeof count !== 'number' || Number.isNaN(count))
            fail('A projection needs a scene count.');
        var bySequence = typeof sequence === 'number';
        var setup = copy(history.baseline.setup);
        var revision = history.baseline.id;
        for (var i = 0; i < history.events.length; ++i) {
            var event = history.events[i];
            var applies = event.afterScene < count
                || (event.afterScene === count && (!bySequence || eventSequence(history, i) <= sequence));
            if (!applies)
                break;
            setup = applyPatch(setup, event.patch);
            revision = event.id;
        }
        return { setup: setup, revision: revision };
    }

    function eventSequence(history, index) {
        var event = history.events[index];
        return has(event, 'sequence') ? event.sequence : index + 1;
    }

    function append(history, request) {
        validate(history);
        if (!isObject(request) || !isText(request.id))
            fail('An edit event needs an identifier.');
        var current = project(history, Number.MAX_SAFE_INTEGER);
        if (request.expectedRevision !== current.revision)
            fail('This edit history changed since the edit began.');
        if (request.id === history.baseline.id || history.events.some(function (event) {
            return event.id === request.id;
        }))
            fail('An edit event identifier is repeated.');
        var last = history.events.length ? history.events[history.events.length - 1].afterScene
            : history.baseline.afterScene;
        if (!isCount(request.afterScene) || request.afterScene < last)
            fail('An edit event lies before the recorded edits.');
        if (!isSetup(request.setup))
            fail('A setup needs its facts.');
        if (has(request, 'effects') && request.effects !== undefined && !isObject(request.effects))
            fail('An edit event has malformed effects.');
        var count = history.events.length;
        var result = copy(history);
        result.events.push({
            id: request.id,
            sequence: count ? eventSequence(history, count - 1) + 1 : 1,
            afterScene: request.afterScene,
            patch: patchSetup(current.setup, request.setup),
            effects: isObject(request.effects) ? copy(request.effects) : {},
        });
        return result;
    }

    function trim(history, count) {
        validate(history);
        if (!isCount(count))
            fail('A trim needs a scene count.');
        if (count < history.baseline.afterScene)
            return false;
        var result = copy(history);
        result.events = result.events.filter(function (event) { return event.afterScene <= count; });
        return result;
    }

    // Effects of a setup edit -----------------------------------------------------------------

    function nameKey(name) {
        return typeof name === 'string' ? name.trim().toLowerCase() : '';
    }
    function profileFields() {
        return typeof NarvexCharacterPolicy === 'object' && Array.isArray(NarvexCharacterPolicy.profileFields)
            ? NarvexCharacterPolicy.profileFields : [];
    }
    function isEmptyValue(value) {
        return value === undefined || value === null || (typeof value === 'string' && value.trim() === '');
    }

    // The set/clear edit of the profile fields between two records of one character.
    function profileEdit(sourceName, before, after, fields) {
        var set = {};
        var clear = [];
        fields.forEach(function (field) {
            var old = before[field];
            var next = after[field];
            if (isEmptyValue(next)) {
                if (!isEmptyValue(old))
                    clear.push(field);
            } else if (!same(old, next)) {
                set[field] = copy(next);
            }
        });
        if (!Object.keys(set).length && !clear.length)
            return null;
        return { sourceName: sourceName, set: set, clear: clear };
    }

    function protagonistProfile(facts) {
        var profile = {};
        Object.keys(facts).forEach(function (key) {
            if (key.length > 11 && key.indexOf('protagonist') === 0) {
                var field = key.charAt(11).toLowerCase() + key.slice(12);
                profile[field] = facts[key];
            }
        });
        profile.look = facts.protagonistLook;
        profile.gender = facts.protagonistGender;
        return profile;
    }

    function relationshipsOf(setup) {
        var social = typeof NarvexSocialState === 'object' ? NarvexSocialState : null;
        var value = setup.facts.startingRelationships;
        if (!social || value === undefined)
            return [];
        return social.normalizeStartingRelationships(value, setup).characters;
    }

    function sideChange(before, after) {
        var set = {};
        var clear = [];
        Object.keys(after).forEach(function (axis) {
            if (axis === 'bond' || same(before[axis], after[axis]))
                return;
            if (after[axis] === null)
                clear.push(axis);
            else
                set[axis] = after[axis];
        });
        Object.keys(before).forEach(function (axis) {
            if (axis !== 'bond' && !has(after, axis) && before[axis] !== null)
                clear.push(axis);
        });
        return { set: set, clear: clear.sort() };
    }

    function relationshipChanges(before, after) {
        var old = {};
        relationshipsOf(before).forEach(function (entry) { old[nameKey(entry.character)] = entry; });
        var changes = [];
        relationshipsOf(after).forEach(function (entry) {
            var previous = old[nameKey(entry.character)] || { towardPlayer: {}, fromPlayer: {} };
            if (same(previous.towardPlayer, entry.towardPlayer) && same(previous.fromPlayer, entry.fromPlayer))
                return;
            var change = {
                character: entry.character,
                axes: sideChange(previous.towardPlayer, entry.towardPlayer),
                fromPlayer: sideChange(previous.fromPlayer, entry.fromPlayer),
            };
            var bond = entry.towardPlayer.bond;
            if (!same(previous.towardPlayer.bond, bond) && !(bond === undefined && previous.towardPlayer.bond === null))
                change.bond = bond === null || bond === undefined ? { op: 'clear', value: null } : { op: 'set', value: bond };
            changes.push(change);
        });
        return changes;
    }

    function effectsForSetup(before, requested, plan) {
        if (!isSetup(before) || !isSetup(requested))
            fail('A setup needs its facts.');
        var effects = {};
        var fields = profileFields();
        var patch = isObject(plan) && isObject(plan.patch) ? plan.patch : {};
        var renames = Array.isArray(patch.renames) ? patch.renames.filter(function (rename) {
            return isObject(rename) && isText(rename.from) && isText(rename.to);
        }).map(copy) : [];
        if (renames.length)
            effects.renames = renames;

        var beforeCast = Array.isArray(before.authorCast) ? before.authorCast : [];
        var afterCast = Array.isArray(requested.authorCast) ? requested.authorCast : [];
        var previousByName = {};
        beforeCast.forEach(function (member) {
            if (isObject(member))
                previousByName[nameKey(member.name)] = member;
        });
        renames.forEach(function (rename) {
            var member = previousByName[nameKey(rename.from)];
            if (member)
                previousByName[nameKey(rename.to)] = member;
        });
        var added = [];
        var edits = [];
        afterCast.forEach(function (member) {
            if (!isObject(member) || !isText(member.name))
                return;
            var previous = previousByName[nameKey(member.name)];
            if (!previous) {
                added.push(copy(member));
                return;
            }
            var edit = profileEdit(member.name, previous, member, fields);
            if (edit)
                edits.push(edit);
        });
        var protagonist = requested.facts.protagonist;
        if (isText(protagonist)) {
            var edit = profileEdit(protagonist, protagonistProfile(before.facts), protagonistProfile(requested.facts),
                                   fields);
            if (edit)
                edits.push(edit);
        }
        if (added.length)
            effects.addedCast = added;
        if (edits.length)
            effects.profiles = { version: 1, edits: edits };

        var relationships = relationshipChanges(before, requested);
        if (relationships.length)
            effects.relationships = relationships;

        var oldVars = isObject(before.authorVars) ? before.authorVars : {};
        var newVars = isObject(requested.authorVars) ? requested.authorVars : {};
        var variables = { remove: [], definitions: {}, values: {} };
        Object.keys(oldVars).sort().forEach(function (name) {
            if (!has(newVars, name))
                variables.remove.push(name);
        });
        Object.keys(newVars).sort().forEach(function (name) {
            if (UNSAFE_KEYS.indexOf(name) >= 0 || same(oldVars[name], newVars[name]))
                return;
            variables.definitions[name] = copy(newVars[name]);
            if (!isObject(oldVars[name]) || !same(oldVars[name].value, isObject(newVars[name]) ? newVars[name].value : null))
                variables.values[name] = isObject(newVars[name]) ? copy(newVars[name].value) : null;
        });
        if (variables.remove.length || Object.keys(variables.definitions).length)
            effects.variables = variables;

        var oldItem = typeof before.facts.item === 'string' ? before.facts.item.trim() : '';
        var newItem = typeof requested.facts.item === 'string' ? requested.facts.item.trim() : '';
        if (oldItem !== newItem) {
            var inventory = [];
            if (oldItem)
                inventory.push({ item: oldItem, op: 'remove' });
            if (newItem)
                inventory.push({ item: newItem, op: 'add', desc: '' });
            effects.inventoryChanges = inventory;
        }
        var oldSpecial = has(before.facts, 'special') ? before.facts.special : null;
        var newSpecial = has(requested.facts, 'special') ? requested.facts.special : null;
        if (!same(oldSpecial === undefined ? null : oldSpecial, newSpecial === undefined ? null : newSpecial))
            effects.specialChanged = true;
        return effects;
    }

    // Boundary facts --------------------------------------------------------------------------

    function pointId(point) {
        return isObject(point) && typeof point.id === 'string' ? point.id : null;
    }

    function applyBoundaryFacts(facts, event, deadline) {
        if (!isObject(facts) || !isObject(event))
            fail('Boundary facts need facts and an event.');
        if (!has(event, 'patch'))
            return copy(facts);
        checkPatch(event.patch);
        var holder = { facts: copy(facts) };
        var plotsTouched = false;
        event.patch.changes.forEach(function (change) {
            if (change.path[0] !== 'facts')
                return;
            if (change.path.length === 1) {
                holder.facts = isObject(change.to) ? copy(change.to) : {};
                plotsTouched = true;
                return;
            }
            if (change.path[1] === 'plotPoints')
                plotsTouched = true;
            write(holder, change.path, change);
        });
        var result = holder.facts;
        if (!plotsTouched || !Array.isArray(result.plotPoints))
            return result;
        var previous = {};
        var previousForms = {};
        (Array.isArray(facts.plotPoints) ? facts.plotPoints : []).forEach(function (point) {
            var id = pointId(point);
            if (id !== null) {
                previous[id] = point;
                var authored = copy(point);
                LIFECYCLE_KEYS.forEach(function (key) { delete authored[key]; });
                previousForms[id] = canonical(authored);
            }
        });
        result.plotPoints = result.plotPoints.map(function (point) {
            if (!isObject(point))
                return point;
            var id = pointId(point);
            var kept = id !== null && has(previous, id) ? previous[id] : null;
            var next = copy(point);
            var authored = copy(point);
            LIFECYCLE_KEYS.forEach(function (key) { delete authored[key]; });
            var changed = !kept || previousForms[id] !== canonical(authored);
            if (kept) {
                LIFECYCLE_KEYS.forEach(function (key) {
                    if (has(kept, key))
                        next[key] = copy(kept[key]);
                });
            }
            if (changed && next.timing !== undefined && next.timing !== null && typeof deadline === 'function') {
                var at = deadline(copy(next), event.afterScene);
                if (typeof at === 'number' && Number.isFinite(at))
                    next.at = Math.trunc(at);
            }
            return next;
        });
        return result;
    }

    return Object.freeze({
        KEY: KEY,
        setupOf: setupOf,
        patchSetup: patchSetup,
        applyPatch: applyPatch,
        validate: validate,
        create: create,
        attach: attach,
        project: project,
        append: append,
        trim: trim,
        effectsForSetup: effectsForSetup,
        applyBoundaryFacts: applyBoundaryFacts,
    });
})();
