// The story automation: plot points, triggers, threads, encounters, luck, achievements and
// endings, run once per scene. A live run decides from the random numbers it is given and
// reports its decisions; a replay run reads the same decisions back from the recorded scene,
// so both roads leave the state alike. Rules: docs/story-rules.md, "Mechanics and automation".
//
// A run is on the path of every replayed scene, and in the host's engine each call and each
// member read by a computed name costs far more than the work it does: the loops below are plain
// loops, read literal members directly once a value is known to be an object (no object these
// runs see inherits such a member), copy only what a run changes, and write `void 0` for
// undefined (a global name, looked up on every use).
var NativeStoryAutomation = (function () {
  'use strict';

  var M = NarvexMechanics;
  var own = M.own;
  var isObject = M.isObject;
  var text = M.text;
  var array = M.array;
  var put = M.put;
  var isFiniteNumber = M.isFiniteNumber;
  var copyObject = M.copyObject;
  var numberValue = M.numberValue;
  var flagValue = M.flagValue;
  var isSafeKey = M.isSafeKey;
  var isEngineOwnedFlag = M.isEngineOwnedFlag;
  var isBoundedText = M.isBoundedText;
  var characterKey = M.characterKey;
  var requirementHolds = M.requirementHolds;
  var requirementOfKindHolds = M.requirementOfKindHolds;
  var plotOpenScene = M.plotOpenScene;
  var plotExpiryScene = M.plotExpiryScene;
  var compare = M.compare;
  var hasOwn = Object.prototype.hasOwnProperty;
  var keysOf = Object.keys;
  var create = Object.create;
  var isArray = Array.isArray;
  var floor = Math.floor;
  var lesser = Math.min;
  var larger = Math.max;

  var plotCompletionKinds = ['flag', 'var', 'rel', 'meter'];
  var achievementKinds = ['flag', 'var', 'rel', 'item', 'plotPoint', 'count'];
  var endingKinds = ['flag', 'var', 'rel', 'item', 'plotPoint'];
  var chanceRollCount = 8;
  var defaultChance = 0.1;
  var encounterDefaults = { chance: 0.25, weight: 1, cooldown: 2 };
  var luckBands = { medium: { pFavor: 0.65 }, high: { pFavor: 0.4 } };
  var triggerFields = ['label', 'type', 'consequence', 'oneShot', 'prob', 'scaleVar', 'scalePer', 'scalePerScene', 'var',
                       'meter', 'op2', 'value'];
  var reservedIDs = { '__proto__': true, 'prototype': true, 'constructor': true, 'tostring': true, 'valueof': true };

  function clamp01(value) {
    return value < 0 ? 0 : value > 1 ? 1 : value;
  }

  function isNonBlank(value) {
    return typeof value === 'string' && value.trim() !== '';
  }

  // An id the recorded-change grammar accepts.
  function isValidID(value) {
    return isNonBlank(value) && !hasOwn.call(reservedIDs, value.toLowerCase()) && isBoundedText(value, 160);
  }

  function firstText(values) {
    for (var i = 0; i < values.length; i++) {
      if (isNonBlank(values[i]))
        return values[i];
    }
    return '';
  }

  // A grant as a recorded variable change, or null when it is not one the grammar accepts.
  function grantChange(grant) {
    if (!isObject(grant))
      return null;
    var name = grant.name;
    if (!isSafeKey(name, 160) || isEngineOwnedFlag(name) || !hasOwn.call(grant, 'value'))
      return null;
    var op = hasOwn.call(grant, 'op') ? grant.op : 'set';
    if (op !== 'add' && op !== 'set')
      return null;
    var change = { name: name, op: op, value: grant.value };
    var type = grant.type;
    if (type === 'flag' || type === 'stat')
      change.type = type;
    return change;
  }

  function engineFlag(name) {
    return { name: name, op: 'set', type: 'flag', value: true };
  }

  // ---- plot points ----

  // The authored points in their order, each with the lifecycle already recorded for its id.
  function plotLifecycle(facts, recorded) {
    var previous = create(null);
    var records = array(recorded);
    for (var i = 0; i < records.length; i++) {
      var record = records[i];
      var recordID = isObject(record) ? record.id : void 0;
      if (typeof recordID === 'string' && !(recordID in previous))
        previous[recordID] = record;
    }
    var seen = create(null);
    var points = [];
    var authoredPoints = array(facts.plotPoints);
    for (var j = 0; j < authoredPoints.length; j++) {
      var authored = authoredPoints[j];
      var id = isObject(authored) ? authored.id : void 0;
      if (!isValidID(id) || id in seen)
        continue;
      seen[id] = true;
      var point = copyObject(authored);
      var before = previous[id];
      var value = before !== void 0 ? before.fired : void 0;
      point.fired = value !== void 0 ? value : false;
      value = before !== void 0 ? before.opened : void 0;
      point.opened = value !== void 0 ? value : false;
      if (before !== void 0 && before.openedAt !== void 0)
        point.openedAt = before.openedAt;
      value = before !== void 0 ? before.resolved : void 0;
      point.resolved = value !== void 0 ? value : false;
      if (before !== void 0 && before.resolvedAt !== void 0)
        point.resolvedAt = before.resolvedAt;
      if (before !== void 0 && before.deadlineAtOpen !== void 0)
        point.deadlineAtOpen = before.deadlineAtOpen;
      points.push(point);
    }
    return points;
  }

  function toSet(list) {
    var set = create(null);
    for (var i = 0; i < list.length; i++) {
      if (typeof list[i] === 'string')
        set[list[i]] = true;
    }
    return set;
  }

  function isConditional(point) {
    var condition = point.resolvesWhen;
    return isObject(condition) && keysOf(condition).length > 0 && condition.kind !== 'narrator';
  }

  function openPoint(point, scene) {
    point.opened = true;
    point.openedAt = scene;
    var expiresAfter = point.expiresAfter;
    if (isFiniteNumber(expiresAfter) && expiresAfter >= 0)
      point.deadlineAtOpen = scene + floor(expiresAfter);
    else
      delete point.deadlineAtOpen;
  }

  // Opens, fires and expires the points for scene `scene`. Live: `decide` judges a point's
  // completion; replay: `recorded` names the points that fired and the ones that closed.
  function runPlots(points, context) {
    var scene = context.sceneNumber;
    var hits = toSet(context.hits);
    var recordedFired = toSet(context.recordedFired);
    var recordedResolved = toSet(context.recordedResolved);
    var outcome = { hits: [], fired: [], resolved: [], grants: [], directions: [], opened: [], closed: [] };
    for (var i = 0; i < points.length; i++) {
      var point = points[i];
      if (point.resolved === true)
        continue;
      var id = point.id;
      var hit = id in hits;
      var openScene = plotOpenScene(point, context.facts);
      if (openScene === void 0)
        continue;
      var forced = point.strength === 'forced';
      var hitUsed = false;
      if (point.opened !== true && (scene >= openScene || hit || id in recordedFired)) {
        openPoint(point, scene);
        outcome.opened.push(point);
        hitUsed = hit;
        if (forced && !hit)
          outcome.directions.push(text(point.beat));
      }
      if (point.opened !== true)
        continue;
      var fires;
      if (context.replay) {
        fires = id in recordedFired;
      } else {
        var minimum = point.minScenesOpen;
        var ready = scene - (isFiniteNumber(point.openedAt) ? point.openedAt : scene) >=
                    (isFiniteNumber(minimum) && minimum > 0 ? minimum : 0);
        if (isConditional(point))
          fires = ready && requirementHolds(point.resolvesWhen, plotCompletionKinds, context.world);
        else
          fires = ready && (hit || forced);
      }
      if (fires) {
        point.fired = true;
        point.resolved = true;
        point.resolvedAt = scene;
        hitUsed = hitUsed || hit;
        outcome.fired.push({ id: id, label: text(point.beat), plot: true, kind: 'plot' });
        outcome.resolved.push(id);
        outcome.closed.push(point);
        var grants = array(point.grants);
        for (var g = 0; g < grants.length; g++) {
          var change = grantChange(grants[g]);
          if (change)
            outcome.grants.push(change);
        }
        if (!hit && forced)
          outcome.directions.push(text(point.beat));
      } else {
        var expires;
        if (context.replay) {
          expires = id in recordedResolved;
        } else {
          var deadline = plotExpiryScene(point);
          expires = deadline !== null && scene >= deadline;
        }
        if (expires) {
          point.resolved = true;
          point.resolvedAt = scene;
          outcome.resolved.push(id);
          outcome.closed.push(point);
        }
      }
      if (hitUsed)
        outcome.hits.push(id);
    }
    return outcome;
  }

  // ---- threads ----

  function threadIndex(threads) {
    var index = create(null);
    for (var i = 0; i < threads.length; i++) {
      var id = isObject(threads[i]) ? threads[i].id : void 0;
      if (typeof id === 'string' && !(id in index))
        index[id] = i;
    }
    return index;
  }

  var threadStatus = { advance: 'advanced', stall: 'stalled', resolve: 'resolved' };

  // Applies one thread change (an object); true when it changed something.
  function applyThreadChange(threads, index, change, scene) {
    var op = change.op;
    var id = change.id;
    if (!isValidID(id))
      return false;
    if (op === 'open') {
      if (id in index)
        return false;
      var thread = { id: id, status: 'open', openedAt: scene, updatedAt: scene };
      if (typeof change.title === 'string')
        thread.title = change.title;
      if (typeof change.note === 'string')
        thread.note = change.note;
      if (typeof change.quality === 'string')
        thread.quality = change.quality;
      if (typeof change.plotPointId === 'string')
        thread.plotPointId = change.plotPointId;
      index[id] = threads.length;
      threads.push(thread);
      return true;
    }
    if (!hasOwn.call(threadStatus, op) || !(id in index))
      return false;
    var current = threads[index[id]];
    if (!isObject(current) || current.status === 'resolved')
      return false;
    var updated = copyObject(current);
    updated.status = threadStatus[op];
    updated.updatedAt = scene;
    if (typeof change.note === 'string')
      updated.note = change.note;
    if (typeof change.quality === 'string')
      updated.quality = change.quality;
    threads[index[id]] = updated;
    return true;
  }

  // The thread an authored plot point keeps while it is open.
  function plotThreadChanges(outcome) {
    var changes = [];
    var i, point, id;
    for (i = 0; i < outcome.opened.length; i++) {
      point = outcome.opened[i];
      id = 'thr_plot_' + point.id;
      if (isValidID(id) && point.resolved !== true)
        changes.push({ op: 'open', id: id, title: text(point.beat), plotPointId: point.id });
    }
    for (i = 0; i < outcome.closed.length; i++) {
      point = outcome.closed[i];
      id = 'thr_plot_' + point.id;
      if (isValidID(id))
        changes.push({ op: 'resolve', id: id, note: point.fired === true ? 'completed' : 'expired' });
    }
    return changes;
  }

  // ---- triggers ----

  function triggerState(input, state) {
    var triggers = {};
    var stored = state.triggers;
    var i, id;
    if (isObject(stored)) {
      var storedIDs = keysOf(stored);
      for (i = 0; i < storedIDs.length; i++) {
        id = storedIDs[i];
        if (isObject(stored[id]))
          put(triggers, id, copyObject(stored[id]));
      }
    }
    var order = [];
    var listed = create(null);
    var given = array(input.triggerOrder);
    for (i = 0; i < given.length; i++) {
      id = given[i];
      if (typeof id === 'string' && hasOwn.call(triggers, id) && !(id in listed)) {
        listed[id] = true;
        order.push(id);
      }
    }
    var sorted = keysOf(triggers).sort();
    for (i = 0; i < sorted.length; i++) {
      if (!(sorted[i] in listed))
        order.push(sorted[i]);
    }
    return { triggers: triggers, order: order };
  }

  // Applies one trigger change (an object).
  function applyTriggerChange(armed, change, scene) {
    var id = change.id;
    if (!isValidID(id))
      return;
    var op = typeof change.op === 'string' ? change.op : 'arm';
    if (op === 'disarm') {
      delete armed.triggers[id];
      return;
    }
    if (op !== 'arm')
      return;
    var trigger = hasOwn.call(armed.triggers, id) ? armed.triggers[id] : null;
    if (!trigger) {
      trigger = { armedAt: scene };
      put(armed.triggers, id, trigger);
      armed.order.push(id); // a disarmed id left in the order is dropped once, below
    }
    for (var i = 0; i < triggerFields.length; i++) {
      var key = triggerFields[i];
      if (hasOwn.call(change, key))
        put(trigger, key, change[key]);
    }
  }

  // The armed triggers are the run's own copies: plain objects.
  function triggerType(trigger) {
    return trigger.type === 'threshold' ? 'threshold' : 'chance';
  }

  function chanceOf(trigger, world, scene) {
    var prob = numberValue(trigger.prob);
    var p = prob === void 0 ? defaultChance : prob;
    var per = numberValue(trigger.scalePer);
    var scaleVar = trigger.scaleVar;
    if (per !== void 0 && typeof scaleVar === 'string') {
      var variable = own(world.vars, scaleVar);
      var amount = isObject(variable) ? numberValue(variable.value) : void 0;
      p += per * (amount === void 0 ? 0 : amount);
    }
    var perScene = numberValue(trigger.scalePerScene);
    var armedAt = trigger.armedAt;
    if (perScene !== void 0 && isFiniteNumber(armedAt))
      p += perScene * larger(0, scene - armedAt);
    return clamp01(p);
  }

  function thresholdMet(trigger, world) {
    var meter = trigger.meter;
    var current;
    if (isObject(meter)) {
      var axis = meter.axis;
      var value = own(own(world.meters, characterKey(world, meter.character)), axis);
      current = isFiniteNumber(value) ? value : isFiniteNumber(own(world.defaults, axis)) ? world.defaults[axis] : 0;
    } else if (typeof trigger['var'] === 'string') {
      var variable = own(world.vars, trigger['var']);
      if (!isObject(variable))
        return false;
      current = variable.value;
    } else {
      return false;
    }
    var op = typeof trigger.op2 === 'string' ? trigger.op2 : '>=';
    return compare(current, op, trigger.value);
  }

  function firedRecord(id, trigger) {
    var record = { id: id };
    if (typeof trigger.label === 'string')
      record.label = trigger.label;
    if (typeof trigger.consequence === 'string')
      record.consequence = trigger.consequence;
    record.oneShot = trigger.oneShot !== false;
    return record;
  }

  // ---- encounters ----

  // Whether a text or a list of texts holds one equal to `wanted` (trimmed, lower case, not
  // empty) when trimmed and in any case.
  function namesWord(value, wanted) {
    if (wanted === '')
      return false;
    if (!isArray(value))
      return typeof value === 'string' && value.trim().toLowerCase() === wanted;
    for (var i = 0; i < value.length; i++) {
      if (typeof value[i] === 'string' && value[i].trim().toLowerCase() === wanted)
        return true;
    }
    return false;
  }

  function sameWords(a, b) {
    return typeof a === 'string' && typeof b === 'string' && a.trim().toLowerCase() === b.trim().toLowerCase() &&
           a.trim() !== '';
  }

  function isPresent(world, name) {
    if (!isNonBlank(name))
      return false;
    var key = characterKey(world, name);
    var characters = isObject(world.characters) ? world.characters : {};
    var record = own(characters, key);
    if (isObject(record))
      return record.present === true;
    return keysOf(characters).some(function (candidate) {
      var character = characters[candidate];
      return isObject(character) && character.present === true &&
             (sameWords(candidate, name) || sameWords(character.name, name));
    });
  }

  function isFlagSet(world, name) {
    if (typeof name !== 'string')
      return false;
    var negated = name.charAt(0) === '!';
    var variable = own(world.vars, negated ? name.slice(1) : name);
    var set = isObject(variable) && flagValue(variable.value);
    return negated ? !set : set;
  }

  function everyOne(value, world, holds) {
    if (!isArray(value))
      return holds(world, value);
    for (var i = 0; i < value.length; i++) {
      if (!holds(world, value[i]))
        return false;
    }
    return true;
  }

  function conditionHolds(key, value, world) {
    switch (key) {
    case 'location':
      return namesWord(value, world.locationWord);
    case 'timeOfDay':
      return namesWord(value, world.timeOfDayWord);
    case 'period':
      return namesWord(value, world.periodWord);
    case 'charPresent':
      return everyOne(value, world, isPresent);
    case 'flag':
      return everyOne(value, world, isFlagSet);
    case 'var':
    case 'rel':
      return requirementOfKindHolds(key, value, world);
    default:
      return false;
    }
  }

  function encounterConditionHolds(when, world) {
    if (when === void 0 || when === null)
      return true;
    if (!isObject(when))
      return false;
    var keys = keysOf(when);
    for (var i = 0; i < keys.length; i++) {
      if (!conditionHolds(keys[i], when[keys[i]], world))
        return false;
    }
    return true;
  }

  function encounterNumber(value, key) {
    return isFiniteNumber(value) ? value : encounterDefaults[key];
  }

  function encounterRecord(encounter) {
    var record = { id: encounter.id };
    if (typeof encounter.guidance === 'string')
      record.guidance = encounter.guidance;
    if (typeof encounter.consequence === 'string')
      record.consequence = encounter.consequence;
    return record;
  }

  // Every check is a pure judgement, so the cheap ones come first and "when" last.
  function chooseEncounter(encounters, log, world, scene, random) {
    var eligible = [];
    var total = 0;
    for (var i = 0; i < encounters.length; i++) {
      var encounter = encounters[i];
      if (!isObject(encounter))
        continue;
      var id = encounter.id;
      if (typeof id !== 'string' || id === '' || !(isNonBlank(encounter.guidance) || isNonBlank(encounter.consequence)))
        continue;
      var history = own(log, id);
      var fires = isObject(history) && isFiniteNumber(history.fires) ? history.fires : 0;
      var last = isObject(history) ? history.lastScene : void 0;
      var maxFires = encounter.maxFires;
      if (isFiniteNumber(maxFires) && fires >= maxFires)
        continue;
      if (isFiniteNumber(last) && scene - last <= encounterNumber(encounter.cooldown, 'cooldown'))
        continue;
      var weight = encounterNumber(encounter.weight, 'weight');
      var roll = random[i];
      if (!(weight > 0) || !isFiniteNumber(roll) || !(roll < clamp01(encounterNumber(encounter.chance, 'chance'))) ||
          !encounterConditionHolds(encounter.when, world))
        continue;
      eligible.push({ encounter: encounter, weight: weight });
      total += weight;
    }
    var pick = random[encounters.length];
    if (eligible.length === 0 || !isFiniteNumber(pick))
      return null;
    var target = clamp01(pick) * total;
    var sum = 0;
    for (var e = 0; e < eligible.length; e++) {
      sum += eligible[e].weight;
      if (target < sum)
        return eligible[e].encounter;
    }
    return eligible[eligible.length - 1].encounter;
  }

  // ---- luck ----

  function bandName(band) {
    return band === 'high' ? 'high' : band === 'med' || band === 'medium' ? 'medium' : null;
  }

  function choiceBand(choice) {
    var contract = choice.contract;
    return isObject(contract) && text(contract.stakes).trim() !== '' ? 'high' : 'medium';
  }

  function luckDirection(luck) {
    var band = bandName(luck.band);
    var outcome = luck.outcome;
    if (!band || (outcome !== 'favor' && outcome !== 'cost'))
      return '';
    var stakes = band === 'high' ? 'high-stakes' : 'ordinary';
    return outcome === 'favor' ? 'Fortune favors the player\'s ' + stakes + ' action: let the next scene break their way.'
                               : 'The player\'s ' + stakes + ' action carries a cost: let the next scene exact a price.';
  }

  function distinctLines(lines) {
    var seen = create(null);
    var distinct = [];
    for (var i = 0; i < lines.length; i++) {
      var line = lines[i];
      if (line === '' || line in seen)
        continue;
      seen[line] = true;
      distinct.push(line);
    }
    return distinct;
  }

  function isString(value) {
    return typeof value === 'string';
  }

  // ---- the run ----

  function run(input) {
    if (!isObject(input))
      input = {};
    var replay = input.replay === true;
    var facts = isObject(input.facts) ? input.facts : {};
    var scene = isObject(input.scene) ? input.scene : {};
    var state = isObject(input.state) ? input.state : {};
    var world = isObject(state.world) ? state.world : {};
    var sceneNumber = isFiniteNumber(state.sceneCount) ? floor(state.sceneCount) : 0;
    var i, j, id, change, name, point;

    // The variables are copied only once the run changes one; until then they are the input's.
    var vars = isObject(state.vars) ? state.vars : {};
    var varsCopied = !isObject(state.vars);
    var log = copyObject(state.encounterLog);
    var encounterHistory = copyObject(log.encounters);
    var engineVars = copyObject(log.engineVars);
    var sceneChanges = array(scene.stateChanges).filter(isObject);
    var addedChanges = [];

    var view = {
      vars: vars,
      relationships: state.relationships,
      meters: state.meters,
      defaults: input.defaults,
      aliases: state.characterAliases,
      inventory: world.inventory,
      characters: world.characters,
      locationName: text(world.locationName),
      timeOfDay: text(world.timeOfDay),
      period: text(world.period),
      plots: create(null),
      counts: create(null)
    };

    var writableVars = function () {
      if (!varsCopied) {
        vars = copyObject(vars);
        varsCopied = true;
        view.vars = vars;
      }
      return vars;
    };

    // Engine-owned flags are the automation's alone: live, a narrator's write of one is undone;
    // a recorded scene's are the automation's own record of an earlier live run.
    for (i = 0; i < sceneChanges.length; i++) {
      name = sceneChanges[i].name;
      if (!isEngineOwnedFlag(name) || !isSafeKey(name, 160))
        continue;
      if (replay) {
        var recorded = own(vars, name);
        if (recorded !== void 0)
          put(engineVars, name, recorded);
      } else if (hasOwn.call(engineVars, name)) {
        put(writableVars(), name, engineVars[name]);
      } else if (hasOwn.call(vars, name)) {
        delete writableVars()[name];
      }
    }

    var record = function (added) {
      M.applyVariableChange(writableVars(), added);
      addedChanges.push(added);
      if (isEngineOwnedFlag(added.name))
        put(engineVars, added.name, own(vars, added.name));
    };

    var recordedFired = array(scene.fired).filter(isObject);
    var recordedPlotIDs = [];
    for (i = 0; i < recordedFired.length; i++) {
      if (recordedFired[i].plot === true || recordedFired[i].kind === 'plot')
        recordedPlotIDs.push(recordedFired[i].id);
    }
    var hits = array(scene.plotPointsHit).filter(isString);

    // Plot points.
    var points = plotLifecycle(facts, input.plots);
    var plotOutcome = runPlots(points, {
      sceneNumber: sceneNumber,
      facts: facts,
      replay: replay,
      hits: hits,
      world: view,
      recordedFired: replay ? recordedPlotIDs : [],
      recordedResolved: replay ? array(scene.plotPointsResolved) : []
    });
    if (!replay) {
      for (i = 0; i < plotOutcome.grants.length; i++)
        record(plotOutcome.grants[i]);
    }
    for (i = 0; i < points.length; i++)
      view.plots[points[i].id] = points[i];

    // Threads: the narrator's changes (ids given by the host), then the plot points' own.
    var threads = array(state.threads).slice();
    var index = threadIndex(threads);
    var threadChanges = [];
    var proposed = array(scene.threadChanges).filter(isObject);
    if (!replay)
      proposed = proposed.concat(plotThreadChanges(plotOutcome));
    for (i = 0; i < proposed.length; i++) {
      if (applyThreadChange(threads, index, proposed[i], sceneNumber))
        threadChanges.push(proposed[i]);
    }

    // Counts that achievements may require.
    var granted = 0;
    var engineNames = keysOf(engineVars);
    for (i = 0; i < engineNames.length; i++) {
      var engineVar = engineVars[engineNames[i]];
      if (engineNames[i].toLowerCase().indexOf('ach:') === 0 && flagValue(isObject(engineVar) ? engineVar.value : void 0))
        granted++;
    }
    var firedPoints = 0;
    for (i = 0; i < points.length; i++) {
      if (points[i].fired === true)
        firedPoints++;
    }
    var resolvedThreads = 0;
    for (i = 0; i < threads.length; i++) {
      if (isObject(threads[i]) && threads[i].status === 'resolved')
        resolvedThreads++;
    }
    var encountersHeld = 0;
    var encounterIDs = keysOf(encounterHistory);
    for (i = 0; i < encounterIDs.length; i++) {
      var held = encounterHistory[encounterIDs[i]];
      var heldFires = isObject(held) ? held.fires : void 0;
      encountersHeld += isFiniteNumber(heldFires) ? heldFires : 0;
    }
    view.counts.scenes = sceneNumber;
    view.counts.plotPoints = firedPoints;
    view.counts.threadsResolved = resolvedThreads;
    view.counts.encounters = encountersHeld;
    view.counts.achievements = granted;

    // Achievements: each granted once, with its reward.
    if (!replay) {
      var achievements = array(facts.achievements);
      for (i = 0; i < achievements.length; i++) {
        var achievement = achievements[i];
        id = isObject(achievement) ? achievement.id : void 0;
        if (typeof id !== 'string' || id === '')
          continue;
        var flag = 'ach:' + id;
        if (!isSafeKey(flag, 160) || (hasOwn.call(engineVars, flag) && flagValue(own(engineVars[flag], 'value'))))
          continue;
        if (!requirementHolds(achievement.requirement, achievementKinds, view))
          continue;
        record(engineFlag(flag));
        var reward = array(achievement.reward);
        for (j = 0; j < reward.length; j++) {
          change = grantChange(reward[j]);
          if (change)
            record(change);
        }
      }
    }

    // Endings.
    var directions = plotOutcome.directions.slice();
    var mode = M.effectiveEndingMode(facts);
    var isEnding = false;
    var endingDirection = function (reached) {
      return 'Bring the story to its ending' +
             (reached ? ': ' + firstText([own(reached, 'title'), own(reached, 'desc'), reached.id]) : '') + '.';
    };
    var endings = array(facts.endings);
    if (replay) {
      isEnding = scene.isEnding === true;
      // The direction the live run gave when it set the ending ready in this scene.
      var recordedNames = create(null);
      for (i = 0; i < sceneChanges.length; i++) {
        if (typeof sceneChanges[i].name === 'string')
          recordedNames[sceneChanges[i].name] = true;
      }
      if ('ending_ready' in recordedNames) {
        var recordedEnding = null;
        for (i = 0; i < endings.length && !recordedEnding; i++) {
          id = isObject(endings[i]) ? endings[i].id : void 0;
          if (typeof id === 'string' && id !== '' && ('end:' + id) in recordedNames)
            recordedEnding = endings[i];
        }
        directions.push(endingDirection(recordedEnding));
      }
    } else if (mode !== 'sandbox') {
      var ready = hasOwn.call(engineVars, 'ending_ready') && flagValue(own(engineVars.ending_ready, 'value'));
      if (ready) {
        isEnding = true;
      } else {
        var reached = null;
        for (i = 0; i < endings.length && !reached; i++) {
          id = isObject(endings[i]) ? endings[i].id : void 0;
          if (typeof id === 'string' && id !== '' && requirementHolds(endings[i].requirement, endingKinds, view))
            reached = endings[i];
        }
        var arcComplete = false;
        if (!reached && mode === 'arc') {
          var forcedCount = 0;
          var forcedResolved = true;
          for (i = 0; i < points.length; i++) {
            if (points[i].strength === 'forced') {
              forcedCount++;
              forcedResolved = forcedResolved && points[i].resolved === true;
            }
          }
          // As the narrator is told: every forced point resolved and the target scene count
          // reached; without a target, the forced points alone (there must be one).
          var target = facts.targetScenes;
          var hasTarget = isFiniteNumber(target) && target >= 1;
          arcComplete = forcedResolved && (hasTarget ? sceneNumber >= target : forcedCount > 0);
        }
        if (reached && reached.setsEndingReady === false) {
          isEnding = true;
        } else if (reached || arcComplete) {
          record(engineFlag('ending_ready'));
          if (reached && isSafeKey('end:' + reached.id, 160))
            record(engineFlag('end:' + reached.id));
          directions.push(endingDirection(reached));
        }
      }
    }

    // Triggers: the narrator's arming and disarming, then the rolls and thresholds.
    var armed = triggerState(input, state);
    var triggerChanges = array(scene.triggerChanges);
    for (i = 0; i < triggerChanges.length; i++) {
      if (isObject(triggerChanges[i]))
        applyTriggerChange(armed, triggerChanges[i], sceneNumber);
    }
    var fired = [];
    var recordedTriggers = create(null);
    for (i = 0; i < recordedFired.length; i++) {
      id = recordedFired[i].id;
      if (typeof id === 'string' && recordedFired[i].plot !== true && recordedFired[i].kind !== 'plot')
        recordedTriggers[id] = recordedFired[i];
    }
    // The order without disarmed ids, each id once at its first place.
    var listed = create(null);
    var order = [];
    for (i = 0; i < armed.order.length; i++) {
      id = armed.order[i];
      if (id in listed || !hasOwn.call(armed.triggers, id))
        continue;
      listed[id] = true;
      order.push(id);
    }
    var rolls = array(input.triggerRolls);
    var chanceIndex = 0;
    var spent = [];
    for (i = 0; i < order.length; i++) {
      id = order[i];
      var trigger = armed.triggers[id];
      var fires = false;
      if (triggerType(trigger) === 'threshold') {
        var met = thresholdMet(trigger, view);
        fires = replay ? id in recordedTriggers : met && trigger.met !== true;
        trigger.met = met;
      } else if (replay) {
        fires = id in recordedTriggers;
      } else if (chanceIndex < chanceRollCount) {
        var roll = rolls[chanceIndex++];
        fires = isFiniteNumber(roll) && roll < chanceOf(trigger, view, sceneNumber);
      }
      if (!fires || !isValidID(id))
        continue;
      var entry = firedRecord(id, trigger);
      fired.push(entry);
      directions.push(firstText([trigger.consequence, trigger.label]));
      if (entry.oneShot)
        spent.push(id);
    }
    for (i = 0; i < spent.length; i++)
      delete armed.triggers[spent[i]];
    var triggerOrder = [];
    for (i = 0; i < order.length; i++) {
      if (hasOwn.call(armed.triggers, order[i]))
        triggerOrder.push(order[i]);
    }

    // Encounter: at most one a scene.
    var chosen = null;
    if (replay) {
      var recordedEncounter = scene.encounter;
      if (isObject(recordedEncounter) && typeof recordedEncounter.id === 'string' && recordedEncounter.id !== '')
        chosen = recordedEncounter;
    } else {
      chosen = chooseEncounter(array(facts.encounters), encounterHistory, {
        vars: vars, relationships: view.relationships, meters: view.meters, defaults: view.defaults,
        aliases: view.aliases, characters: view.characters, locationName: view.locationName,
        timeOfDay: view.timeOfDay, period: view.period,
        // The world's words as "when" compares them, read once for all encounters.
        locationWord: view.locationName.trim().toLowerCase(), timeOfDayWord: view.timeOfDay.trim().toLowerCase(),
        periodWord: view.period.trim().toLowerCase()
      }, sceneNumber, array(input.random));
    }
    var encounter = chosen ? encounterRecord(chosen) : null;
    if (encounter) {
      var history = copyObject(own(encounterHistory, encounter.id));
      history.fires = (isFiniteNumber(history.fires) ? history.fires : 0) + 1;
      history.lastScene = sceneNumber;
      put(encounterHistory, encounter.id, history);
      if (typeof encounter.consequence === 'string')
        directions.push(encounter.consequence);
    }

    // Luck: rolled for the action the player chose.
    var luck = null;
    if (replay) {
      luck = isObject(scene.luck) ? scene.luck : null;
    } else if (isObject(input.choice) && isFiniteNumber(input.choiceRoll)) {
      var choiceRoll = clamp01(input.choiceRoll);
      var band = choiceBand(input.choice);
      var pFavor = luckBands[band].pFavor;
      luck = { band: band, outcome: choiceRoll < pFavor ? 'favor' : 'cost',
               face: 20 - lesser(19, floor(choiceRoll * 20)), pFavor: pFavor };
    }

    // The log is the run's own copy.
    put(log, 'encounters', encounterHistory);
    put(log, 'engineVars', engineVars);

    return {
      triggers: armed.triggers,
      triggerOrder: triggerOrder,
      threads: threads,
      pendingDirection: distinctLines(directions).join('\n'),
      plots: points,
      vars: vars,
      encounterLog: log,
      pendingAmbient: encounter && typeof encounter.guidance === 'string' ? encounter.guidance : '',
      pendingLuck: luck ? luckDirection(luck) : '',
      addedChanges: replay ? [] : addedChanges,
      fired: plotOutcome.fired.concat(fired),
      threadChanges: threadChanges,
      hits: plotOutcome.hits,
      resolved: plotOutcome.resolved,
      encounter: encounter,
      luck: luck,
      isEnding: isEnding
    };
  }

  return { run: run };
})();

// The audit of the chosen choice's contract against what the scene recorded: null without a
// contract; otherwise, per promised effect, whether the scene shows it.
var auditChoiceContract = (function () {
  'use strict';

  var M = NarvexMechanics;
  var own = M.own;
  var isObject = M.isObject;
  var text = M.text;
  var array = M.array;

  function same(a, b) {
    return typeof a === 'string' && typeof b === 'string' && a.trim() !== '' &&
           a.trim().toLowerCase() === b.trim().toLowerCase();
  }

  // Whether a change's sign and operation fit the promised direction.
  function directionFits(direction, op, value) {
    var amount = M.numberValue(value);
    switch (direction) {
    case undefined:
    case 'change':
      return true;
    case 'increase':
      return op === 'add' ? amount !== undefined && amount > 0 : op === 'set';
    case 'decrease':
      return op === 'add' ? amount !== undefined && amount < 0 : op === 'set';
    case 'set':
      return op === 'set';
    case 'add':
      return op === 'add';
    default:
      return false;
    }
  }

  function socialOp(entry) {
    return typeof own(entry, 'op') === 'string' ? entry.op : 'set';
  }

  function effectMet(effect, scene, world) {
    var kind = own(effect, 'kind');
    var direction = own(effect, 'direction');
    switch (kind) {
    case 'state':
      return array(own(scene, 'stateChanges')).some(function (change) {
        return same(own(change, 'name'), own(effect, 'name')) &&
               directionFits(direction, text(own(change, 'op')) || 'set', own(change, 'value'));
      });
    case 'relationship':
      return array(own(scene, 'relationshipChanges')).some(function (change) {
        return same(own(change, 'character'), own(effect, 'character')) &&
               directionFits(direction, socialOp(change), own(change, 'value'));
      });
    case 'meter':
      return array(own(scene, 'meterChanges')).some(function (change) {
        return same(own(change, 'character'), own(effect, 'character')) &&
               (same(own(change, 'axis'), own(effect, 'axis')) || same(own(change, 'axisRaw'), own(effect, 'axis'))) &&
               directionFits(direction, socialOp(change), own(change, 'value'));
      });
    case 'inventory':
      return array(own(scene, 'inventoryChanges')).some(function (change) {
        var op = own(change, 'op') === 'remove' ? 'remove' : 'add';
        return same(own(change, 'item'), own(effect, 'item')) &&
               (direction === undefined || direction === 'change' || direction === op);
      });
    case 'trigger': {
      var armed = array(own(scene, 'triggerChanges')).some(function (change) {
        var op = own(change, 'op') === 'disarm' ? 'disarm' : 'arm';
        return own(change, 'id') === own(effect, 'id') &&
               (direction === undefined || direction === 'change' || direction === op);
      });
      var hit = (direction === undefined || direction === 'hit') && array(own(scene, 'fired')).some(function (entry) {
        return own(entry, 'id') === own(effect, 'id');
      });
      return armed || hit;
    }
    case 'plot':
      return array(own(scene, 'plotPointsHit')).indexOf(own(effect, 'id')) >= 0 ||
             array(own(scene, 'plotPointsResolved')).indexOf(own(effect, 'id')) >= 0;
    case 'location': {
      var place = text(own(scene, 'locationName'));
      if (place.trim() === '')
        return false;
      return typeof own(effect, 'name') === 'string' ? same(place, effect.name)
                                                      : !same(place, text(own(world, 'locationName')));
    }
    case 'time': {
      var time = text(own(scene, 'timeOfDay'));
      if (time.trim() === '')
        return false;
      return typeof own(effect, 'name') === 'string' ? same(time, effect.name)
                                                      : !same(time, text(own(world, 'timeOfDay')));
    }
    default:
      return false;
    }
  }

  return function (choice, scene, context) {
    var contract = own(choice, 'contract');
    if (!isObject(contract))
      return null;
    var sceneObject = isObject(scene) ? scene : {};
    var world = own(context, 'world');
    var contractID = typeof own(contract, 'id') === 'string' ? contract.id : '';
    var claim = own(sceneObject, 'choiceContractFulfillment');
    var claimed = isObject(claim) && own(claim, 'contractId') === contractID && contractID !== '';
    var effects = array(own(contract, 'effects')).map(function (effect) {
      var entry = { kind: text(own(effect, 'kind')), met: isObject(effect) && effectMet(effect, sceneObject, world) };
      return entry;
    });
    var metCount = effects.filter(function (effect) { return effect.met; }).length;
    var status;
    if (effects.length === 0)
      status = claimed ? 'claimed' : 'unclaimed';
    else if (metCount === effects.length)
      status = 'fulfilled';
    else
      status = metCount > 0 ? 'partial' : 'unfulfilled';
    return {
      contractId: contractID,
      claimed: claimed,
      evidence: claimed && typeof own(claim, 'evidence') === 'string' ? claim.evidence : null,
      effects: effects,
      status: status
    };
  };
})();
