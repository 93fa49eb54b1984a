// The Special ability: configuration checks, derived status and turn receipts.
// Rules: docs/story-rules.md, "Special".
var NarvexSpecial = (function () {
    'use strict';

    var RECEIPT_KEY = 'narvex.special.v1';
    var HISTORY_KEY = 'narvex.editHistory.v1';
    var KEYS = ['id', 'label', 'desc', 'maxUses', 'cooldownTurns'];
    var COUNT_ERROR = 'Uses and cooldown must be whole numbers from 0 to 9999.';

    function isObject(value) {
        return value !== null && typeof value === 'object' && !Array.isArray(value);
    }
    function has(object, key) {
        return Object.prototype.hasOwnProperty.call(object, key);
    }
    function length(text) {
        return Array.from(text).length;
    }
    function hasControl(text, allowBreaks) {
        for (var i = 0; i < text.length; ++i) {
            var c = text.charCodeAt(i);
            if ((c < 32 || c === 127) && !(allowBreaks && (c === 10 || c === 13 || c === 9)))
                return true;
        }
        return false;
    }
    function isText(value, max, allowBreaks) {
        return typeof value === 'string' && value.trim() !== '' && length(value) <= max
            && !hasControl(value, allowBreaks);
    }
    function isCount(value) {
        return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 9999;
    }

    function validateSpecial(config) {
        if (config === null || config === undefined)
            return { ok: true };
        if (!isObject(config))
            return { ok: false, error: 'The Special must be an object of settings.' };
        var keys = Object.keys(config);
        for (var i = 0; i < keys.length; ++i) {
            if (KEYS.indexOf(keys[i]) < 0)
                return { ok: false, error: 'The Special has an unsupported setting: ' + keys[i] + '.' };
        }
        if (has(config, 'id') && !isText(config.id, 160, false))
            return { ok: false, error: 'The Special\u2019s identifier is unsupported.' };
        if (!isText(config.label, 120, false))
            return { ok: false, error: 'Name the Special with at most 120 characters.' };
        if (has(config, 'desc') && !(typeof config.desc === 'string' && length(config.desc) <= 1000))
            return { ok: false, error: 'Describe the Special in at most 1000 characters.' };
        if (has(config, 'maxUses') && config.maxUses !== null && !isCount(config.maxUses))
            return { ok: false, error: COUNT_ERROR };
        if (has(config, 'cooldownTurns') && config.cooldownTurns !== null && !isCount(config.cooldownTurns))
            return { ok: false, error: COUNT_ERROR };
        return { ok: true };
    }

    function isValid(config) {
        return isObject(config) && validateSpecial(config).ok;
    }
    function cooldownOf(config) {
        return typeof config.cooldownTurns === 'number' ? config.cooldownTurns : 0;
    }

    function requiresTracking(record, configured) {
        return isValid(configured) && (typeof configured.maxUses === 'number' || cooldownOf(configured) > 0);
    }

    function createTurnEvent(turnId, abilityId) {
        if (!isText(turnId, 200, false))
            throw new Error('A Special turn needs a turn identifier.');
        if (abilityId !== undefined && abilityId !== null && typeof abilityId !== 'string')
            throw new Error('A Special turn names an unsupported ability.');
        return { abilityId: typeof abilityId === 'string' ? abilityId : null, turnId: turnId, acknowledged: true };
    }

    function normalizeTurnEvent(value) {
        if (!isObject(value) || !isText(value.turnId, 200, false))
            return null;
        if (has(value, 'abilityId') && value.abilityId !== null && typeof value.abilityId !== 'string')
            return null;
        return {
            turnId: value.turnId,
            abilityId: typeof value.abilityId === 'string' ? value.abilityId : null,
            acknowledged: value.acknowledged === true,
        };
    }

    // The Special that the choice a scene's turn followed names: its "specialId", or null when the
    // turn followed no such choice (the first scene, a typed action, another choice).
    function followedSpecialOf(scenes, index) {
        var previous = index > 0 ? scenes[index - 1] : null;
        if (!isObject(previous) || typeof previous.chosen !== 'string' || !Array.isArray(previous.choices))
            return null;
        for (var k = 0; k < previous.choices.length; ++k) {
            var choice = previous.choices[k];
            if (isObject(choice) && choice.text === previous.chosen)
                return typeof choice.specialId === 'string' ? choice.specialId : null;
        }
        return null;
    }

    function specialIdOf(setup) {
        var special = isObject(setup) && isObject(setup.facts) ? setup.facts.special : null;
        return isObject(special) && typeof special.id === 'string' ? special.id : '';
    }

    // The boundary from which the current ability counts, and its recoveries, from the edit
    // history; null when the history cannot be read.
    function historyView(record, abilityId) {
        var view = { epoch: 0, refills: [], clears: [] };
        if (!has(record, HISTORY_KEY))
            return view;
        var history = record[HISTORY_KEY];
        var editHistory = typeof NarvexEditHistory === 'object' ? NarvexEditHistory : null;
        if (!editHistory || typeof editHistory.validate !== 'function')
            return null;
        try {
            editHistory.validate(history);
            var setup = history.baseline.setup;
            var previous = specialIdOf(setup);
            history.events.forEach(function (event) {
                setup = editHistory.applyPatch(setup, event.patch);
                var next = specialIdOf(setup);
                if (next !== previous && next === abilityId)
                    view.epoch = event.afterScene;
                previous = next;
                var recovery = isObject(event.effects) ? event.effects.specialRecovery : null;
                if (isObject(recovery) && recovery.acknowledged === true && recovery.abilityId === abilityId) {
                    if (recovery.refill === true)
                        view.refills.push(event.afterScene);
                    if (recovery.clearCooldown === true)
                        view.clears.push(event.afterScene);
                }
            });
        } catch (error) {
            return null;
        }
        return view;
    }

    function status(fields) {
        var result = {
            ok: fields.ok,
            limited: fields.limited,
            abilityId: fields.abilityId,
            clock: fields.clock,
            usesSpent: fields.usesSpent,
            cooldownRemaining: fields.cooldownRemaining,
            pending: fields.pending,
            available: fields.available,
            reason: fields.reason,
        };
        if (fields.remaining !== undefined)
            result.remaining = fields.remaining;
        return result;
    }

    function refused(reason, config, clock, pending) {
        return status({
            ok: false,
            limited: isObject(config) && typeof config.maxUses === 'number',
            abilityId: isObject(config) && typeof config.id === 'string' ? config.id : '',
            clock: clock,
            usesSpent: 0,
            cooldownRemaining: 0,
            pending: pending,
            available: false,
            reason: reason,
        });
    }

    function deriveSpecialState(record, configured) {
        var unsupported = 'This story\u2019s Special record is unsupported.';
        if (!isObject(record) || !Array.isArray(record.scenes))
            return refused(unsupported, configured, 0, false);
        var config = configured === undefined ? (isObject(record.facts) ? record.facts.special : null) : configured;
        if (config === undefined)
            config = null;
        var scenes = record.scenes;
        var clock = scenes.length;

        // Receipts, in scene order; a malformed or repeated one makes the record unusable.
        var receipts = [];
        var seen = {};
        for (var i = 0; i < scenes.length; ++i) {
            var scene = scenes[i];
            if (!isObject(scene) || !has(scene, RECEIPT_KEY))
                continue;
            var receipt = normalizeTurnEvent(scene[RECEIPT_KEY]);
            if (!receipt || has(seen, receipt.turnId))
                return refused('A Special turn receipt is invalid or repeated.', config, clock, false);
            seen[receipt.turnId] = true;
            // Earlier builds, and hands, wrote the use of a Special without an id with no id: the
            // choice the turn followed tells which Special it used.
            var used = receipt.abilityId !== null ? receipt.abilityId : followedSpecialOf(scenes, i);
            receipts.push({ scene: i + 1, receipt: receipt, abilityId: used });
        }
        var frontier = receipts.length && receipts[receipts.length - 1].scene === clock
            ? receipts[receipts.length - 1].receipt : null;
        var pending = frontier !== null && !frontier.acknowledged;

        var validity = validateSpecial(config);
        if (!validity.ok)
            return refused(validity.error, config, clock, pending);
        var abilityId = isObject(config) && typeof config.id === 'string' ? config.id : '';
        var view = historyView(record, abilityId);
        if (!view)
            return refused(unsupported, config, clock, pending);

        var lastRefill = view.refills.length ? Math.max.apply(null, view.refills) : 0;
        var usesSpent = 0;
        var lastUse = 0;
        receipts.forEach(function (entry) {
            var isPending = pending && entry.scene === clock;
            if (isPending || entry.scene <= view.epoch || entry.abilityId !== abilityId)
                return;
            lastUse = entry.scene;
            if (entry.scene > lastRefill)
                usesSpent += 1;
        });

        var limited = isObject(config) && typeof config.maxUses === 'number';
        var remaining = limited ? Math.max(0, config.maxUses - usesSpent) : undefined;
        var cooldownRemaining = 0;
        if (isObject(config) && lastUse > 0) {
            var cleared = view.clears.some(function (boundary) { return boundary >= lastUse; });
            if (!cleared)
                cooldownRemaining = Math.max(0, cooldownOf(config) - (clock - lastUse));
        }

        var reason = '';
        if (!isObject(config))
            reason = 'This story has no Special.';
        else if (pending)
            reason = 'This frontier has no acknowledged receipt. Undo it before continuing.';
        else if (limited && remaining === 0)
            reason = 'No Special uses remain.';
        else if (cooldownRemaining > 0)
            reason = 'The Special is cooling down for ' + cooldownRemaining + ' more turn'
                + (cooldownRemaining === 1 ? '.' : 's.');
        return status({
            ok: true,
            limited: limited,
            abilityId: abilityId,
            clock: clock,
            usesSpent: usesSpent,
            remaining: remaining,
            cooldownRemaining: cooldownRemaining,
            pending: pending,
            available: reason === '',
            reason: reason,
        });
    }

    return Object.freeze({
        RECEIPT_KEY: RECEIPT_KEY,
        validateSpecial: validateSpecial,
        requiresTracking: requiresTracking,
        createTurnEvent: createTurnEvent,
        normalizeTurnEvent: normalizeTurnEvent,
        deriveSpecialState: deriveSpecialState,
    });
})();
