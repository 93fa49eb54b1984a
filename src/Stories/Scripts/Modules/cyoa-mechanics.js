// Shared mechanics: the value rules the automation and the host agree on, requirements, plot
// timing and deadlines, ending modes. Pure functions of their arguments; nothing is kept.
var NarvexMechanics = (function () {
  'use strict';

  var hasOwn = Object.prototype.hasOwnProperty;

  // A member of an object, never one inherited ("constructor" is not a variable).
  function own(object, key) {
    return isObject(object) && hasOwn.call(object, key) ? object[key] : undefined;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function array(value) {
    return Array.isArray(value) ? value : [];
  }

  function isFiniteNumber(value) {
    return typeof value === 'number' && isFinite(value);
  }

  // Sets a member even when its name is "__proto__" (assignment would set the prototype).
  function put(object, key, value) {
    if (key === '__proto__')
      Object.defineProperty(object, key, { value: value, enumerable: true, writable: true, configurable: true });
    else
      object[key] = value;
    return object;
  }

  var decimalPattern = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
  var hexPattern = /^([+-]?)0[xX]([0-9a-fA-F]*)(?:\.([0-9a-fA-F]*))?(?:[pP]([+-]?\d+))?$/;
  var specialPattern = /^[+-]?(inf|infinity|nan)$/i;

  // A text read as a C-locale floating-point number, the whole text consumed.
  function parseNumberText(value) {
    if (decimalPattern.test(value))
      return Number(value);
    var hex = hexPattern.exec(value);
    if (hex && (hex[2].length > 0 || (hex[3] || '').length > 0)) {
      var digits = hex[2] + (hex[3] || '');
      var result = 0;
      for (var i = 0; i < digits.length; i++)
        result = result * 16 + parseInt(digits.charAt(i), 16);
      result *= Math.pow(16, -(hex[3] || '').length) * Math.pow(2, hex[4] ? Number(hex[4]) : 0);
      return hex[1] === '-' ? -result : result;
    }
    if (specialPattern.test(value))
      return NaN;
    return undefined;
  }

  // The number a JSON value stands for, or undefined.
  function numberValue(value) {
    if (typeof value === 'number')
      return isFinite(value) ? value : undefined;
    if (typeof value === 'string') {
      if (value.trim() === '')
        return 0;
      var parsed = parseNumberText(value);
      return parsed !== undefined && isFinite(parsed) ? parsed : undefined;
    }
    if (value === true)
      return 1;
    if (value === false || value === null)
      return 0;
    return undefined;
  }

  var falseTexts = { '': true, 'false': true, '0': true, 'no': true, 'off': true };

  function flagValue(value) {
    if (typeof value === 'string')
      return !hasOwn.call(falseTexts, value.trim().toLowerCase());
    if (typeof value === 'number')
      return value !== 0 && isFinite(value);
    if (typeof value === 'boolean')
      return value;
    if (value === null || value === undefined)
      return false;
    return true;
  }

  function normalizedVariableValue(value, type) {
    if (type === 'stat') {
      var number = numberValue(value);
      return number === undefined ? 0 : number;
    }
    return flagValue(value);
  }

  var reservedKeys = { '__proto__': true, 'constructor': true, 'prototype': true, 'tostring': true, 'valueof': true,
                       'hasownproperty': true };

  // Characters are counted as code points: never fewer than the grapheme clusters the host
  // counts, so a name that passes here passes there.
  function isSafeKey(name, maximum) {
    if (typeof name !== 'string')
      return false;
    var trimmed = name.trim();
    if (trimmed === '' || hasOwn.call(reservedKeys, trimmed.toLowerCase()))
      return false;
    var count = 0;
    for (var i = 0; i < trimmed.length; i++) {
      var unit = trimmed.charCodeAt(i);
      if (unit < 32 || unit === 127)
        return false;
      if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < trimmed.length) {
        var next = trimmed.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff)
          i++;
      }
      count++;
    }
    return count <= maximum;
  }

  function isEngineOwnedFlag(name) {
    if (typeof name !== 'string')
      return false;
    var key = name.trim().toLowerCase();
    return key === 'ending_ready' || key.indexOf('ach:') === 0 || key.indexOf('ach_prog:') === 0 ||
           key.indexOf('end:') === 0;
  }

  // One variable change folded into `vars` exactly as scene application folds it.
  function applyVariableChange(vars, change) {
    var name = own(change, 'name');
    if (!isSafeKey(name, 160))
      return;
    var value = own(change, 'value');
    var current = own(vars, name);
    if (isObject(current)) {
      var type = own(current, 'type') === 'stat' ? 'stat' : 'flag';
      var next;
      if (own(change, 'op') === 'add' && type === 'stat') {
        var left = numberValue(own(current, 'value'));
        var right = numberValue(value);
        next = (left === undefined ? 0 : left) + (right === undefined ? 0 : right);
      } else {
        next = normalizedVariableValue(value, type);
      }
      var updated = {};
      Object.keys(current).forEach(function (key) { put(updated, key, current[key]); });
      put(updated, 'value', next);
      put(vars, name, updated);
      return;
    }
    var kind = own(change, 'type');
    if (kind !== 'stat' && kind !== 'flag')
      kind = isFiniteNumber(value) ? 'stat' : 'flag';
    put(vars, name, { type: kind, value: normalizedVariableValue(value, kind), desc: name });
  }

  // Comparison of a requirement: numbers when both sides read as numbers, else exact values;
  // "is" and "==" both mean equal.
  function compare(left, op, right) {
    var a = numberValue(left);
    var b = numberValue(right);
    var numeric = a !== undefined && b !== undefined && typeof left !== 'boolean' && typeof right !== 'boolean';
    if (op === 'is' || op === '==') {
      if (typeof right === 'boolean' || typeof left === 'boolean')
        return flagValue(left) === flagValue(right);
      return numeric ? a === b : JSON.stringify(left) === JSON.stringify(right);
    }
    if (a === undefined || b === undefined)
      return false;
    switch (op) {
    case '>': return a > b;
    case '>=': return a >= b;
    case '<': return a < b;
    case '<=': return a <= b;
    default: return false;
    }
  }

  var endingModes = { 'sandbox': true, 'arc': true, 'authored': true };
  var arcRoles = { 'midpoint': true, 'dark_moment': true, 'climax': true, 'payoff': true };

  // The ending mode a story plays under: "sandbox", "arc" or "authored".
  function effectiveEndingMode(facts) {
    var mode = text(own(facts, 'endingMode')).trim().toLowerCase();
    if (hasOwn.call(endingModes, mode))
      return mode;
    var points = array(own(facts, 'plotPoints')).filter(isObject);
    var arc = points.some(function (point) {
      if (own(point, 'strength') !== 'forced')
        return false;
      var at = own(point, 'at');
      var role = own(point, 'role');
      return (isFiniteNumber(at) && at >= 1) || (typeof role === 'string' && hasOwn.call(arcRoles, role));
    });
    return arc ? 'arc' : 'sandbox';
  }

  var timingModes = { 'scene': 'scene', 'absolute': 'scene', 'progress': 'progress' };
  var longestDelay = 10000;

  // A plot point's timing in one form, or null when it is unsupported:
  //   "scene" (also "absolute"), {mode: "scene"}: "at" is a scene number;
  //   "progress", {mode: "progress"}: "at" is a share of the story's target length;
  //   {after: n}, n a whole number of scenes: n scenes after the edit that placed the point (or
  //   after the start, for a point of the first setup); the edit history fixes its "at".
  function normalizePlotTiming(timing) {
    if (timing === null || timing === undefined)
      return { mode: 'scene' };
    if (typeof timing === 'string') {
      var named = timing.trim().toLowerCase();
      return hasOwn.call(timingModes, named) ? { mode: timingModes[named] } : null;
    }
    if (!isObject(timing))
      return null;
    var keys = Object.keys(timing);
    if (keys.length === 1 && keys[0] === 'after') {
      var after = timing.after;
      return typeof after === 'number' && Math.floor(after) === after && after >= 0 && after <= longestDelay
                 ? { mode: 'after', after: after } : null;
    }
    if (keys.length === 1 && keys[0] === 'mode' && typeof timing.mode === 'string') {
      var mode = timing.mode.trim().toLowerCase();
      return hasOwn.call(timingModes, mode) ? { mode: timingModes[mode] } : null;
    }
    return null;
  }

  // Stories without a target length pace progress timing over this many scenes.
  var defaultTargetScenes = 20;

  // The scene at which a plot point opens: 1 without a usable "at", undefined when its timing is
  // unsupported (such a point never opens).
  function plotOpenScene(point, facts) {
    var timing = normalizePlotTiming(own(point, 'timing'));
    if (!timing)
      return undefined;
    var at = own(point, 'at');
    var usable = isFiniteNumber(at) && at > 0;
    if (timing.mode === 'after')
      return Math.max(1, usable ? Math.ceil(at) : timing.after);
    if (!usable)
      return 1;
    if (timing.mode === 'progress') {
      var target = own(facts, 'targetScenes');
      var length = isFiniteNumber(target) && target >= 1 ? Math.floor(target) : defaultTargetScenes;
      return Math.max(1, Math.ceil(Math.min(at, 1) * length));
    }
    return Math.max(1, Math.ceil(at));
  }

  // The scene a plot point with timing {after: n} is due at when an edit after scene
  // `afterScene` places it: afterScene + n. null for every other point: its "at" stands.
  function effectivePlotDeadline(point, afterScene) {
    var timing = normalizePlotTiming(own(point, 'timing'));
    if (!timing || timing.mode !== 'after')
      return null;
    var base = isFiniteNumber(afterScene) && afterScene > 0 ? Math.floor(afterScene) : 0;
    return base + timing.after;
  }

  // The last scene in which an open plot point may still fire: its deadline fixed when it
  // opened, else its opening scene plus "expiresAfter"; null when it has none.
  function plotExpiryScene(point) {
    var fixed = own(point, 'deadlineAtOpen');
    if (isFiniteNumber(fixed))
      return fixed;
    var openedAt = own(point, 'openedAt');
    var expiresAfter = own(point, 'expiresAfter');
    if (own(point, 'opened') === true && isFiniteNumber(openedAt) && isFiniteNumber(expiresAfter) && expiresAfter >= 0)
      return openedAt + Math.floor(expiresAfter);
    return null;
  }

  // The world a requirement is judged against: the automation's view of the state.
  //   vars, relationships, meters, defaults, aliases, inventory, plots (id -> lifecycle),
  //   counts (name -> number)
  function characterKey(world, name) {
    var key = text(name).trim();
    var alias = own(world.aliases, key);
    if (typeof alias === 'string')
      return alias;
    if (own(world.relationships, key) !== undefined || own(world.meters, key) !== undefined)
      return key;
    var lower = key.toLowerCase();
    var found = key;
    [world.relationships, world.meters, world.aliases].forEach(function (map) {
      if (found !== key || !isObject(map))
        return;
      Object.keys(map).forEach(function (candidate) {
        if (found === key && candidate.toLowerCase() === lower)
          found = map === world.aliases ? text(map[candidate]) || key : candidate;
      });
    });
    return found;
  }

  function carries(world, item) {
    var wanted = text(item).trim().toLowerCase();
    return array(world.inventory).some(function (entry) {
      return wanted !== '' && text(own(entry, 'item')).trim().toLowerCase() === wanted;
    });
  }

  // Whether a requirement holds; false for one that is malformed or of a kind not allowed.
  function requirementHolds(requirement, allowedKinds, world) {
    if (!isObject(requirement))
      return false;
    var kind = own(requirement, 'kind');
    var name = own(requirement, 'name');
    if (typeof kind !== 'string' || allowedKinds.indexOf(kind) < 0 || typeof name !== 'string' || name === '')
      return false;
    var op = own(requirement, 'op');
    var hasOp = typeof op === 'string';
    var value = hasOwn.call(requirement, 'value') ? requirement.value : own(requirement, 'count');
    switch (kind) {
    case 'flag': {
      var variable = own(world.vars, name);
      var set = isObject(variable) && flagValue(own(variable, 'value'));
      return hasOp || value !== undefined ? compare(set, hasOp ? op : 'is', value === undefined ? true : value) : set;
    }
    case 'var': {
      var current = own(world.vars, name);
      if (!isObject(current))
        return false;
      return compare(own(current, 'value'), hasOp ? op : '>=', value === undefined ? 1 : value);
    }
    case 'rel': {
      var relationship = own(world.relationships, characterKey(world, name));
      return compare(isFiniteNumber(relationship) ? relationship : 0, hasOp ? op : '>=', value === undefined ? 1 : value);
    }
    case 'meter': {
      var axis = own(requirement, 'axis');
      if (typeof axis !== 'string')
        return false;
      var meter = own(own(world.meters, characterKey(world, name)), axis);
      if (!isFiniteNumber(meter))
        meter = isFiniteNumber(own(world.defaults, axis)) ? world.defaults[axis] : 0;
      return compare(meter, hasOp ? op : '>=', value === undefined ? 1 : value);
    }
    case 'item':
      return hasOp || value !== undefined ? compare(carries(world, name), hasOp ? op : 'is', value === undefined ? true : value)
                                          : carries(world, name);
    case 'plotPoint': {
      var point = own(world.plots, name);
      var done = isObject(point) && own(point, 'fired') === true;
      return hasOp || value !== undefined ? compare(done, hasOp ? op : 'is', value === undefined ? true : value) : done;
    }
    case 'count': {
      var counted = own(world.counts, name);
      return compare(isFiniteNumber(counted) ? counted : 0, hasOp ? op : '>=', value === undefined ? 1 : value);
    }
    default:
      return false;
    }
  }

  return {
    own: own,
    isObject: isObject,
    text: text,
    array: array,
    isFiniteNumber: isFiniteNumber,
    put: put,
    numberValue: numberValue,
    flagValue: flagValue,
    normalizedVariableValue: normalizedVariableValue,
    isSafeKey: isSafeKey,
    isEngineOwnedFlag: isEngineOwnedFlag,
    applyVariableChange: applyVariableChange,
    compare: compare,
    effectiveEndingMode: effectiveEndingMode,
    normalizePlotTiming: normalizePlotTiming,
    plotOpenScene: plotOpenScene,
    effectivePlotDeadline: effectivePlotDeadline,
    plotExpiryScene: plotExpiryScene,
    characterKey: characterKey,
    requirementHolds: requirementHolds,
    defaultTargetScenes: defaultTargetScenes
  };
})();
