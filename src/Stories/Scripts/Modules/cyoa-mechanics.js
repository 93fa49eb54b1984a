// Shared mechanics: the value rules the automation and the host agree on, requirements, plot
// timing and deadlines, ending modes. Pure functions of their arguments; nothing is kept.
var NarvexMechanics = (function () {
  'use strict';

  // The engine looks global names up through every enclosing scope on each use, `undefined`
  // among them: the globals used here are read once, and `void 0` stands for undefined.
  var hasOwn = Object.prototype.hasOwnProperty;
  var isArray = Array.isArray;
  var keysOf = Object.keys;
  var assign = Object.assign;
  var floor = Math.floor;
  var ceil = Math.ceil;
  var larger = Math.max;
  var lesser = Math.min;

  // A member of an object, never one inherited ("constructor" is not a variable). Where the key
  // is a literal that no object inherits ("id", "value"), callers read `value.key` once they
  // know the value is an object: the same member, without the call.
  function own(object, key) {
    return object !== null && typeof object === 'object' && !isArray(object) && hasOwn.call(object, key) ? object[key]
                                                                                                        : void 0;
  }

  function isObject(value) {
    return value !== null && typeof value === 'object' && !isArray(value);
  }

  function text(value) {
    return typeof value === 'string' ? value : '';
  }

  function array(value) {
    return isArray(value) ? value : [];
  }

  // NaN and the infinities are the numbers whose difference with themselves is not 0.
  function isFiniteNumber(value) {
    return typeof value === 'number' && value - value === 0;
  }

  // Sets a member even when its name is "__proto__" (assignment would set the prototype).
  function put(object, key, value) {
    if (key === '__proto__')
      Object.defineProperty(object, key, { value: value, enumerable: true, writable: true, configurable: true });
    else
      object[key] = value;
    return object;
  }

  // A shallow copy of an object's own members; {} for anything else.
  function copyObject(value) {
    if (!isObject(value))
      return {};
    if (!hasOwn.call(value, '__proto__'))
      return assign({}, value);
    var copy = {};
    var keys = keysOf(value);
    for (var i = 0; i < keys.length; i++)
      put(copy, keys[i], value[keys[i]]);
    return copy;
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
    return void 0;
  }

  // The number a JSON value stands for, or undefined.
  function numberValue(value) {
    if (typeof value === 'number')
      return value - value === 0 ? value : void 0;
    if (typeof value === 'string') {
      if (value.trim() === '')
        return 0;
      var parsed = parseNumberText(value);
      return parsed !== void 0 && parsed - parsed === 0 ? parsed : void 0;
    }
    if (value === true)
      return 1;
    if (value === false || value === null)
      return 0;
    return void 0;
  }

  var falseTexts = { '': true, 'false': true, '0': true, 'no': true, 'off': true };

  function flagValue(value) {
    if (typeof value === 'string')
      return !hasOwn.call(falseTexts, value.trim().toLowerCase());
    if (typeof value === 'number')
      return value !== 0 && value - value === 0;
    if (typeof value === 'boolean')
      return value;
    if (value === null || value === void 0)
      return false;
    return true;
  }

  function normalizedVariableValue(value, type) {
    if (type === 'stat') {
      var number = numberValue(value);
      return number === void 0 ? 0 : number;
    }
    return flagValue(value);
  }

  var reservedKeys = { '__proto__': true, 'constructor': true, 'prototype': true, 'tostring': true, 'valueof': true,
                       'hasownproperty': true };

  var controlCharacter = /[\u0000-\u001f\u007f]/;

  // The code points of a text: a surrogate pair counts once, a lone surrogate once.
  function codePointCount(value) {
    var count = 0;
    for (var i = 0; i < value.length; i++) {
      var unit = value.charCodeAt(i);
      if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < value.length) {
        var next = value.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff)
          i++;
      }
      count++;
    }
    return count;
  }

  // A text of at most `maximum` code points with no control character; a text no longer than
  // that in UTF-16 units is within it without counting.
  function isBoundedText(value, maximum) {
    return !controlCharacter.test(value) && (value.length <= maximum || codePointCount(value) <= maximum);
  }

  // Characters are counted as code points: never fewer than the grapheme clusters the host
  // counts, so a name that passes here passes there.
  function isSafeKey(name, maximum) {
    if (typeof name !== 'string')
      return false;
    var trimmed = name.trim();
    if (trimmed === '' || hasOwn.call(reservedKeys, trimmed.toLowerCase()))
      return false;
    return isBoundedText(trimmed, maximum);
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
        next = (left === void 0 ? 0 : left) + (right === void 0 ? 0 : right);
      } else {
        next = normalizedVariableValue(value, type);
      }
      var updated = copyObject(current);
      updated.value = next;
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
    var numeric = a !== void 0 && b !== void 0 && typeof left !== 'boolean' && typeof right !== 'boolean';
    if (op === 'is' || op === '==') {
      if (typeof right === 'boolean' || typeof left === 'boolean')
        return flagValue(left) === flagValue(right);
      return numeric ? a === b : JSON.stringify(left) === JSON.stringify(right);
    }
    if (a === void 0 || b === void 0)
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
    var points = array(own(facts, 'plotPoints'));
    for (var i = 0; i < points.length; i++) {
      var point = points[i];
      if (!isObject(point) || point.strength !== 'forced')
        continue;
      var at = point.at;
      var role = point.role;
      if ((isFiniteNumber(at) && at >= 1) || (typeof role === 'string' && hasOwn.call(arcRoles, role)))
        return 'arc';
    }
    return 'sandbox';
  }

  var timingModes = { 'scene': 'scene', 'absolute': 'scene', 'progress': 'progress' };
  var longestDelay = 10000;

  // A plot point's timing in one form, or null when it is unsupported:
  //   "scene" (also "absolute"), {mode: "scene"}: "at" is a scene number;
  //   "progress", {mode: "progress"}: "at" is a share of the story's target length;
  //   {after: n}, n a whole number of scenes: n scenes after the edit that placed the point (or
  //   after the start, for a point of the first setup); the edit history fixes its "at".
  function normalizePlotTiming(timing) {
    if (timing === null || timing === void 0)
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
      return typeof after === 'number' && floor(after) === after && after >= 0 && after <= longestDelay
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
    var given = isObject(point) ? point.timing : void 0;
    // Most points give no timing: scene numbers, without building the normal form.
    var timing = given === void 0 || given === null ? null : normalizePlotTiming(given);
    if (given !== void 0 && given !== null && !timing)
      return void 0;
    var at = isObject(point) ? point.at : void 0;
    var usable = isFiniteNumber(at) && at > 0;
    if (timing && timing.mode === 'after')
      return larger(1, usable ? ceil(at) : timing.after);
    if (!usable)
      return 1;
    if (timing && timing.mode === 'progress') {
      var target = own(facts, 'targetScenes');
      var length = isFiniteNumber(target) && target >= 1 ? floor(target) : defaultTargetScenes;
      return larger(1, ceil(lesser(at, 1) * length));
    }
    return larger(1, ceil(at));
  }

  // The scene a plot point with timing {after: n} is due at when an edit after scene
  // `afterScene` places it: afterScene + n. null for every other point: its "at" stands.
  function effectivePlotDeadline(point, afterScene) {
    var timing = normalizePlotTiming(own(point, 'timing'));
    if (!timing || timing.mode !== 'after')
      return null;
    var base = isFiniteNumber(afterScene) && afterScene > 0 ? floor(afterScene) : 0;
    return base + timing.after;
  }

  // The last scene in which an open plot point may still fire: its deadline fixed when it
  // opened, else its opening scene plus "expiresAfter"; null when it has none.
  function plotExpiryScene(point) {
    if (!isObject(point))
      return null;
    var fixed = point.deadlineAtOpen;
    if (isFiniteNumber(fixed))
      return fixed;
    var openedAt = point.openedAt;
    var expiresAfter = point.expiresAfter;
    if (point.opened === true && isFiniteNumber(openedAt) && isFiniteNumber(expiresAfter) && expiresAfter >= 0)
      return openedAt + floor(expiresAfter);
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
    if (own(world.relationships, key) !== void 0 || own(world.meters, key) !== void 0)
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
    var kind = requirement.kind;
    if (typeof kind !== 'string' || allowedKinds.indexOf(kind) < 0)
      return false;
    return requirementOfKindHolds(kind, requirement, world);
  }

  // The same for a requirement object read as of kind `kind`, whatever its own "kind" says.
  function requirementOfKindHolds(kind, requirement, world) {
    if (!isObject(requirement))
      return false;
    var name = requirement.name;
    if (typeof name !== 'string' || name === '')
      return false;
    var op = requirement.op;
    var hasOp = typeof op === 'string';
    var value = hasOwn.call(requirement, 'value') ? requirement.value : requirement.count;
    switch (kind) {
    case 'flag': {
      var variable = own(world.vars, name);
      var set = isObject(variable) && flagValue(variable.value);
      return hasOp || value !== void 0 ? compare(set, hasOp ? op : 'is', value === void 0 ? true : value) : set;
    }
    case 'var': {
      var current = own(world.vars, name);
      if (!isObject(current))
        return false;
      return compare(current.value, hasOp ? op : '>=', value === void 0 ? 1 : value);
    }
    case 'rel': {
      var relationship = own(world.relationships, characterKey(world, name));
      return compare(isFiniteNumber(relationship) ? relationship : 0, hasOp ? op : '>=', value === void 0 ? 1 : value);
    }
    case 'meter': {
      var axis = requirement.axis;
      if (typeof axis !== 'string')
        return false;
      var meter = own(own(world.meters, characterKey(world, name)), axis);
      if (!isFiniteNumber(meter))
        meter = isFiniteNumber(own(world.defaults, axis)) ? world.defaults[axis] : 0;
      return compare(meter, hasOp ? op : '>=', value === void 0 ? 1 : value);
    }
    case 'item':
      return hasOp || value !== void 0 ? compare(carries(world, name), hasOp ? op : 'is', value === void 0 ? true : value)
                                          : carries(world, name);
    case 'plotPoint': {
      var point = own(world.plots, name);
      var done = isObject(point) && point.fired === true;
      return hasOp || value !== void 0 ? compare(done, hasOp ? op : 'is', value === void 0 ? true : value) : done;
    }
    case 'count': {
      var counted = own(world.counts, name);
      return compare(isFiniteNumber(counted) ? counted : 0, hasOp ? op : '>=', value === void 0 ? 1 : value);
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
    requirementOfKindHolds: requirementOfKindHolds,
    copyObject: copyObject,
    isBoundedText: isBoundedText,
    defaultTargetScenes: defaultTargetScenes
  };
})();
