// The social state: starting relationships between the cast and the player.
// Rules: docs/story-rules.md, "Social state".
var NarvexSocialState = (function () {
    'use strict';

    var BUILT_IN_AXES = ['attraction', 'anger', 'resolve', 'arousal', 'guard', 'mood', 'trust', 'energy', 'shields'];
    var TOWARD_AXES = ['bond'].concat(BUILT_IN_AXES);
    var FROM_AXES = ['bond', 'trust', 'attraction'];
    var UNSAFE_KEYS = ['__proto__', 'constructor', 'prototype', 'tostring', 'valueof', 'hasownproperty'];

    function isObject(value) {
        return value !== null && typeof value === 'object' && !Array.isArray(value);
    }
    function hasControl(text) {
        for (var i = 0; i < text.length; ++i) {
            var c = text.charCodeAt(i);
            if (c < 32 || c === 127)
                return true;
        }
        return false;
    }
    function safeKey(text, max) {
        if (typeof text !== 'string')
            return null;
        var trimmed = text.trim();
        if (trimmed === '' || Array.from(trimmed).length > max || hasControl(trimmed)
            || UNSAFE_KEYS.indexOf(trimmed.toLowerCase()) >= 0)
            return null;
        return trimmed;
    }

    function kitMeters(setup) {
        var facts = isObject(setup) && isObject(setup.facts) ? setup.facts : {};
        var kit = isObject(facts.kit) ? facts.kit : {};
        var meters = Array.isArray(kit.meters) ? kit.meters : [];
        var keys = [];
        meters.forEach(function (meter) {
            var key = isObject(meter) ? safeKey(meter.key, 24) : null;
            if (key !== null && keys.indexOf(key) < 0)
                keys.push(key);
        });
        return keys;
    }

    function knownNames(setup) {
        if (!isObject(setup))
            return null;
        var names = {};
        (Array.isArray(setup.authorCast) ? setup.authorCast : []).forEach(function (member) {
            if (isObject(member) && typeof member.name === 'string')
                names[member.name.trim().toLowerCase()] = true;
        });
        if (isObject(setup.facts) && typeof setup.facts.protagonist === 'string')
            names[setup.facts.protagonist.trim().toLowerCase()] = true;
        return names;
    }

    function side(value, builtIn, kit) {
        var result = {};
        if (!isObject(value))
            return result;
        Object.keys(value).sort().forEach(function (name) {
            var key = safeKey(name, 24);
            if (key === null)
                return;
            // Without a kit (null) any other safe key may be one of its meters and is kept.
            var axis = builtIn.indexOf(key.toLowerCase()) >= 0 ? key.toLowerCase()
                : (kit === null || kit.indexOf(key) >= 0 ? key : null);
            if (axis === null || Object.prototype.hasOwnProperty.call(result, axis))
                return;
            var number = value[name];
            if (number === null)
                result[axis] = null;
            else if (typeof number === 'number' && Number.isFinite(number))
                result[axis] = Math.max(-100, Math.min(100, number));
        });
        return result;
    }

    function normalizeStartingRelationships(value, setup) {
        var characters = [];
        if (!isObject(value) || value.version !== 1 || !Array.isArray(value.characters))
            return { version: 1, characters: characters };
        var kit = isObject(setup) ? kitMeters(setup) : null;
        var known = knownNames(setup);
        var seen = {};
        value.characters.forEach(function (entry) {
            if (!isObject(entry))
                return;
            var name = safeKey(entry.character, 120);
            if (name === null)
                return;
            var key = name.toLowerCase();
            if (Object.prototype.hasOwnProperty.call(seen, key) || (known && !Object.prototype.hasOwnProperty.call(known, key)))
                return;
            seen[key] = true;
            characters.push({
                character: name,
                towardPlayer: side(entry.towardPlayer, TOWARD_AXES, kit),
                fromPlayer: side(entry.fromPlayer, FROM_AXES, []),
            });
        });
        return { version: 1, characters: characters };
    }

    return Object.freeze({
        builtInAxes: BUILT_IN_AXES.slice(),
        normalizeStartingRelationships: normalizeStartingRelationships,
    });
})();
