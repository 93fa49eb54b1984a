// The story automation: plot points, triggers, threads, encounters, luck, achievements and
// endings, run once per scene. A live run decides from the random numbers it is given and
// reports its decisions; a replay run reads the same decisions back from the recorded scene,
// so both roads leave the state alike. Rules: docs/story-rules.md, "Mechanics and automation".
var NativeStoryAutomation = (function () {
  'use strict';

  var M = NarvexMechanics;
  var own = M.own;
  var isObject = M.isObject;
  var text = M.text;
  var array = M.array;
  var put = M.put;
  var isFiniteNumber = M.isFiniteNumber;
  var hasOwn = Object.prototype.hasOwnProperty;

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

  function copyObject(value) {
    var copy = {};
    if (isObject(value))
      Object.keys(value).forEach(function (key) { put(copy, key, value[key]); });
    return copy;
  }

  function clamp01(value) {
    return value < 0 ? 0 : value > 1 ? 1 : value;
  }

  // An id the recorded-change grammar accepts.
  function isValidID(value) {
    if (typeof value !== 'string' || value.trim() === '' || hasOwn.call(reservedIDs, value.toLowerCase()))
      return false;
    var count = 0;
    for (var i = 0; i < value.length; i++) {
      var unit = value.charCodeAt(i);
      if (unit < 32 || unit === 127)
        return false;
      if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < value.length) {
        var next = value.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff)
          i++;
      }
      count++;
    }
    return count <= 160;
  }

  function firstText(values) {
    for (var i = 0; i < values.length; i++) {
      if (typeof values[i] === 'string' && values[i].trim() !== '')
        return values[i];
    }
    return '';
  }

  // A grant as a recorded variable change, or null when it is not one the grammar accepts.
  function grantChange(grant) {
    if (!isObject(grant))
      return null;
    var name = own(grant, 'name');
    if (!M.isSafeKey(name, 160) || M.isEngineOwnedFlag(name) || !hasOwn.call(grant, 'value'))
      return null;
    var op = hasOwn.call(grant, 'op') ? own(grant, 'op') : 'set';
    if (op !== 'add' && op !== 'set')
      return null;
    var change = { name: name, op: op, value: grant.value };
    var type = own(grant, 'type');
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
    var previous = Object.create(null);
    array(recorded).forEach(function (point) {
      var id = own(point, 'id');
      if (typeof id === 'string' && !(id in previous))
        previous[id] = point;
    });
    var seen = Object.create(null);
    var points = [];
    array(own(facts, 'plotPoints')).forEach(function (authored) {
      var id = own(authored, 'id');
      if (!isValidID(id) || id in seen)
        return;
      seen[id] = true;
      var point = copyObject(authored);
      var before = previous[id];
      ['fired', 'opened', 'openedAt', 'resolved', 'resolvedAt', 'deadlineAtOpen'].forEach(function (key) {
        var value = own(before, key);
        if (value !== undefined)
          put(point, key, value);
        else if (key === 'fired' || key === 'opened' || key === 'resolved')
          put(point, key, false);
      });
      points.push(point);
    });
    return points;
  }

  function toSet(list) {
    var set = Object.create(null);
    list.forEach(function (entry) {
      if (typeof entry === 'string')
        set[entry] = true;
    });
    return set;
  }

  function isConditional(point) {
    var condition = own(point, 'resolvesWhen');
    return isObject(condition) && Object.keys(condition).length > 0 && own(condition, 'kind') !== 'narrator';
  }

  function openPoint(point, scene) {
    point.opened = true;
    point.openedAt = scene;
    var expiresAfter = own(point, 'expiresAfter');
    if (isFiniteNumber(expiresAfter) && expiresAfter >= 0)
      point.deadlineAtOpen = scene + Math.floor(expiresAfter);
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
    points.forEach(function (point) {
      if (point.resolved === true)
        return;
      var id = point.id;
      var hit = id in hits;
      var openScene = M.plotOpenScene(point, context.facts);
      if (openScene === undefined)
        return;
      var hitUsed = false;
      if (point.opened !== true && (scene >= openScene || hit || id in recordedFired)) {
        openPoint(point, scene);
        outcome.opened.push(point);
        hitUsed = hit;
        if (own(point, 'strength') === 'forced' && !hit)
          outcome.directions.push(text(own(point, 'beat')));
      }
      if (point.opened !== true)
        return;
      var fires;
      if (context.replay) {
        fires = id in recordedFired;
      } else {
        var minimum = own(point, 'minScenesOpen');
        var ready = scene - (isFiniteNumber(point.openedAt) ? point.openedAt : scene) >=
                    (isFiniteNumber(minimum) && minimum > 0 ? minimum : 0);
        if (isConditional(point))
          fires = ready && M.requirementHolds(point.resolvesWhen, plotCompletionKinds, context.world);
        else
          fires = ready && (hit || own(point, 'strength') === 'forced');
      }
      if (fires) {
        point.fired = true;
        point.resolved = true;
        point.resolvedAt = scene;
        hitUsed = hitUsed || hit;
        outcome.fired.push({ id: id, label: text(own(point, 'beat')), plot: true, kind: 'plot' });
        outcome.resolved.push(id);
        outcome.closed.push(point);
        array(own(point, 'grants')).forEach(function (grant) {
          var change = grantChange(grant);
          if (change)
            outcome.grants.push(change);
        });
        if (!hit && own(point, 'strength') === 'forced')
          outcome.directions.push(text(own(point, 'beat')));
      } else {
        var deadline = M.plotExpiryScene(point);
        var expires = context.replay ? id in recordedResolved
                                     : deadline !== null && scene >= deadline;
        if (expires) {
          point.resolved = true;
          point.resolvedAt = scene;
          outcome.resolved.push(id);
          outcome.closed.push(point);
        }
      }
      if (hitUsed)
        outcome.hits.push(id);
    });
    return outcome;
  }

  // ---- threads ----

  function threadIndex(threads) {
    var index = Object.create(null);
    threads.forEach(function (thread, i) {
      var id = own(thread, 'id');
      if (typeof id === 'string' && !(id in index))
        index[id] = i;
    });
    return index;
  }

  var threadStatus = { advance: 'advanced', stall: 'stalled', resolve: 'resolved' };

  // Applies one thread change; true when it changed something.
  function applyThreadChange(threads, index, change, scene) {
    var op = own(change, 'op');
    var id = own(change, 'id');
    if (!isValidID(id))
      return false;
    if (op === 'open') {
      if (id in index)
        return false;
      var thread = { id: id, status: 'open', openedAt: scene, updatedAt: scene };
      ['title', 'note', 'quality', 'plotPointId'].forEach(function (key) {
        if (typeof own(change, key) === 'string')
          thread[key] = change[key];
      });
      index[id] = threads.length;
      threads.push(thread);
      return true;
    }
    if (!hasOwn.call(threadStatus, op) || !(id in index))
      return false;
    var current = threads[index[id]];
    if (!isObject(current) || own(current, 'status') === 'resolved')
      return false;
    var updated = copyObject(current);
    updated.status = threadStatus[op];
    updated.updatedAt = scene;
    if (typeof own(change, 'note') === 'string')
      updated.note = change.note;
    if (typeof own(change, 'quality') === 'string')
      updated.quality = change.quality;
    threads[index[id]] = updated;
    return true;
  }

  // The thread an authored plot point keeps while it is open.
  function plotThreadChanges(outcome) {
    var changes = [];
    outcome.opened.forEach(function (point) {
      var id = 'thr_plot_' + point.id;
      if (isValidID(id) && point.resolved !== true)
        changes.push({ op: 'open', id: id, title: text(own(point, 'beat')), plotPointId: point.id });
    });
    outcome.closed.forEach(function (point) {
      var id = 'thr_plot_' + point.id;
      if (isValidID(id))
        changes.push({ op: 'resolve', id: id, note: point.fired === true ? 'completed' : 'expired' });
    });
    return changes;
  }

  // ---- triggers ----

  function triggerState(input, state) {
    var triggers = {};
    var stored = own(state, 'triggers');
    if (isObject(stored)) {
      Object.keys(stored).forEach(function (id) {
        if (isObject(stored[id]))
          put(triggers, id, copyObject(stored[id]));
      });
    }
    var order = [];
    var listed = Object.create(null);
    array(own(input, 'triggerOrder')).forEach(function (id) {
      if (typeof id === 'string' && hasOwn.call(triggers, id) && !(id in listed)) {
        listed[id] = true;
        order.push(id);
      }
    });
    Object.keys(triggers).sort().forEach(function (id) {
      if (!(id in listed))
        order.push(id);
    });
    return { triggers: triggers, order: order };
  }

  function applyTriggerChange(armed, change, scene) {
    var id = own(change, 'id');
    if (!isValidID(id))
      return;
    var op = typeof own(change, 'op') === 'string' ? change.op : 'arm';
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
    triggerFields.forEach(function (key) {
      if (hasOwn.call(change, key))
        put(trigger, key, change[key]);
    });
  }

  function triggerType(trigger) {
    return own(trigger, 'type') === 'threshold' ? 'threshold' : 'chance';
  }

  function chanceOf(trigger, world, scene) {
    var prob = M.numberValue(own(trigger, 'prob'));
    var p = prob === undefined ? defaultChance : prob;
    var per = M.numberValue(own(trigger, 'scalePer'));
    var scaleVar = own(trigger, 'scaleVar');
    if (per !== undefined && typeof scaleVar === 'string') {
      var variable = own(world.vars, scaleVar);
      var amount = isObject(variable) ? M.numberValue(own(variable, 'value')) : undefined;
      p += per * (amount === undefined ? 0 : amount);
    }
    var perScene = M.numberValue(own(trigger, 'scalePerScene'));
    var armedAt = own(trigger, 'armedAt');
    if (perScene !== undefined && isFiniteNumber(armedAt))
      p += perScene * Math.max(0, scene - armedAt);
    return clamp01(p);
  }

  function thresholdMet(trigger, world) {
    var meter = own(trigger, 'meter');
    var current;
    if (isObject(meter)) {
      var axis = own(meter, 'axis');
      var value = own(own(world.meters, M.characterKey(world, own(meter, 'character'))), axis);
      current = isFiniteNumber(value) ? value : isFiniteNumber(own(world.defaults, axis)) ? world.defaults[axis] : 0;
    } else if (typeof own(trigger, 'var') === 'string') {
      var variable = own(world.vars, trigger['var']);
      if (!isObject(variable))
        return false;
      current = own(variable, 'value');
    } else {
      return false;
    }
    var op = typeof own(trigger, 'op2') === 'string' ? trigger.op2 : '>=';
    return M.compare(current, op, own(trigger, 'value'));
  }

  function firedRecord(id, trigger) {
    var record = { id: id };
    if (typeof own(trigger, 'label') === 'string')
      record.label = trigger.label;
    if (typeof own(trigger, 'consequence') === 'string')
      record.consequence = trigger.consequence;
    record.oneShot = own(trigger, 'oneShot') !== false;
    return record;
  }

  // ---- encounters ----

  function listOf(value) {
    return Array.isArray(value) ? value : [value];
  }

  function sameWords(a, b) {
    return typeof a === 'string' && typeof b === 'string' && a.trim().toLowerCase() === b.trim().toLowerCase() &&
           a.trim() !== '';
  }

  function isPresent(world, name) {
    if (typeof name !== 'string' || name.trim() === '')
      return false;
    var key = M.characterKey(world, name);
    var characters = isObject(world.characters) ? world.characters : {};
    var record = own(characters, key);
    if (isObject(record))
      return own(record, 'present') === true;
    return Object.keys(characters).some(function (candidate) {
      var character = characters[candidate];
      return isObject(character) && own(character, 'present') === true &&
             (sameWords(candidate, name) || sameWords(own(character, 'name'), name));
    });
  }

  var conditionKeys = { location: true, timeOfDay: true, period: true, charPresent: true, flag: true, 'var': true,
                        rel: true };

  function encounterConditionHolds(when, world) {
    if (when === undefined || when === null)
      return true;
    if (!isObject(when))
      return false;
    return Object.keys(when).every(function (key) {
      var value = when[key];
      if (!hasOwn.call(conditionKeys, key))
        return false;
      switch (key) {
      case 'location':
        return listOf(value).some(function (place) { return sameWords(place, world.locationName); });
      case 'timeOfDay':
        return listOf(value).some(function (time) { return sameWords(time, world.timeOfDay); });
      case 'period':
        return listOf(value).some(function (period) { return sameWords(period, world.period); });
      case 'charPresent':
        return listOf(value).every(function (name) { return isPresent(world, name); });
      case 'flag':
        return listOf(value).every(function (name) {
          if (typeof name !== 'string')
            return false;
          var negated = name.charAt(0) === '!';
          var variable = own(world.vars, negated ? name.slice(1) : name);
          var set = isObject(variable) && M.flagValue(own(variable, 'value'));
          return negated ? !set : set;
        });
      case 'var':
      case 'rel':
        return isObject(value) && M.requirementHolds(put(copyObject(value), 'kind', key), [key], world);
      }
      return false;
    });
  }

  function encounterNumber(encounter, key) {
    var value = own(encounter, key);
    return isFiniteNumber(value) ? value : encounterDefaults[key];
  }

  function encounterRecord(encounter) {
    var record = { id: encounter.id };
    ['guidance', 'consequence'].forEach(function (key) {
      if (typeof own(encounter, key) === 'string')
        record[key] = encounter[key];
    });
    return record;
  }

  function chooseEncounter(encounters, log, world, scene, random) {
    var eligible = [];
    var total = 0;
    encounters.forEach(function (encounter, i) {
      var id = own(encounter, 'id');
      if (typeof id !== 'string' || id === '' ||
          firstText([own(encounter, 'guidance'), own(encounter, 'consequence')]) === '')
        return;
      var history = own(log, id);
      var fires = isFiniteNumber(own(history, 'fires')) ? history.fires : 0;
      var last = own(history, 'lastScene');
      var maxFires = own(encounter, 'maxFires');
      if (isFiniteNumber(maxFires) && fires >= maxFires)
        return;
      if (isFiniteNumber(last) && scene - last <= encounterNumber(encounter, 'cooldown'))
        return;
      var weight = encounterNumber(encounter, 'weight');
      if (!(weight > 0) || !encounterConditionHolds(own(encounter, 'when'), world))
        return;
      var roll = random[i];
      if (!isFiniteNumber(roll) || !(roll < clamp01(encounterNumber(encounter, 'chance'))))
        return;
      eligible.push({ encounter: encounter, weight: weight });
      total += weight;
    });
    var pick = random[encounters.length];
    if (eligible.length === 0 || !isFiniteNumber(pick))
      return null;
    var target = clamp01(pick) * total;
    var sum = 0;
    for (var i = 0; i < eligible.length; i++) {
      sum += eligible[i].weight;
      if (target < sum)
        return eligible[i].encounter;
    }
    return eligible[eligible.length - 1].encounter;
  }

  // ---- luck ----

  function bandName(band) {
    return band === 'high' ? 'high' : band === 'med' || band === 'medium' ? 'medium' : null;
  }

  function choiceBand(choice) {
    var contract = own(choice, 'contract');
    return isObject(contract) && text(own(contract, 'stakes')).trim() !== '' ? 'high' : 'medium';
  }

  function luckDirection(luck) {
    var band = bandName(own(luck, 'band'));
    var outcome = own(luck, 'outcome');
    if (!band || (outcome !== 'favor' && outcome !== 'cost'))
      return '';
    var stakes = band === 'high' ? 'high-stakes' : 'ordinary';
    return outcome === 'favor' ? 'Fortune favors the player\'s ' + stakes + ' action: let the next scene break their way.'
                               : 'The player\'s ' + stakes + ' action carries a cost: let the next scene exact a price.';
  }

  function distinctLines(lines) {
    var seen = Object.create(null);
    return lines.filter(function (line) {
      if (line === '' || line in seen)
        return false;
      seen[line] = true;
      return true;
    });
  }

  // ---- the run ----

  function run(input) {
    if (!isObject(input))
      input = {};
    var replay = own(input, 'replay') === true;
    var facts = isObject(own(input, 'facts')) ? input.facts : {};
    var scene = isObject(own(input, 'scene')) ? input.scene : {};
    var state = isObject(own(input, 'state')) ? input.state : {};
    var world = isObject(own(state, 'world')) ? state.world : {};
    var sceneNumber = isFiniteNumber(own(state, 'sceneCount')) ? Math.floor(state.sceneCount) : 0;

    var vars = copyObject(own(state, 'vars'));
    var log = copyObject(own(state, 'encounterLog'));
    var encounterHistory = copyObject(own(log, 'encounters'));
    var engineVars = copyObject(own(log, 'engineVars'));
    var sceneChanges = array(own(scene, 'stateChanges')).filter(isObject);
    var addedChanges = [];

    // Engine-owned flags are the automation's alone: live, a narrator's write of one is undone;
    // a recorded scene's are the automation's own record of an earlier live run.
    sceneChanges.forEach(function (change) {
      var name = own(change, 'name');
      if (!M.isEngineOwnedFlag(name) || !M.isSafeKey(name, 160))
        return;
      if (replay) {
        var recorded = own(vars, name);
        if (recorded !== undefined)
          put(engineVars, name, recorded);
      } else if (hasOwn.call(engineVars, name)) {
        put(vars, name, engineVars[name]);
      } else {
        delete vars[name];
      }
    });

    function record(change) {
      M.applyVariableChange(vars, change);
      addedChanges.push(change);
      if (M.isEngineOwnedFlag(change.name))
        put(engineVars, change.name, own(vars, change.name));
    }

    var view = {
      vars: vars,
      relationships: own(state, 'relationships'),
      meters: own(state, 'meters'),
      defaults: own(input, 'defaults'),
      aliases: own(state, 'characterAliases'),
      inventory: own(world, 'inventory'),
      characters: own(world, 'characters'),
      locationName: text(own(world, 'locationName')),
      timeOfDay: text(own(world, 'timeOfDay')),
      period: text(own(world, 'period')),
      plots: Object.create(null),
      counts: Object.create(null)
    };

    var recordedFired = array(own(scene, 'fired')).filter(isObject);
    var recordedPlotIDs = recordedFired.filter(function (entry) {
      return own(entry, 'plot') === true || own(entry, 'kind') === 'plot';
    }).map(function (entry) { return own(entry, 'id'); });
    var hits = array(own(scene, 'plotPointsHit')).filter(function (id) { return typeof id === 'string'; });

    // Plot points.
    var points = plotLifecycle(facts, own(input, 'plots'));
    var plotOutcome = runPlots(points, {
      sceneNumber: sceneNumber,
      facts: facts,
      replay: replay,
      hits: hits,
      world: view,
      recordedFired: replay ? recordedPlotIDs : [],
      recordedResolved: replay ? array(own(scene, 'plotPointsResolved')) : []
    });
    if (!replay)
      plotOutcome.grants.forEach(record);
    points.forEach(function (point) { view.plots[point.id] = point; });

    // Threads: the narrator's changes (ids given by the host), then the plot points' own.
    var threads = array(own(state, 'threads')).slice();
    var index = threadIndex(threads);
    var threadChanges = [];
    var proposed = array(own(scene, 'threadChanges')).filter(isObject);
    if (!replay)
      proposed = proposed.concat(plotThreadChanges(plotOutcome));
    proposed.forEach(function (change) {
      if (applyThreadChange(threads, index, change, sceneNumber))
        threadChanges.push(change);
    });

    // Counts that achievements may require.
    var granted = Object.keys(engineVars).filter(function (name) {
      return name.toLowerCase().indexOf('ach:') === 0 && M.flagValue(own(own(engineVars, name), 'value'));
    });
    view.counts.scenes = sceneNumber;
    view.counts.plotPoints = points.filter(function (point) { return point.fired === true; }).length;
    view.counts.threadsResolved = threads.filter(function (thread) { return own(thread, 'status') === 'resolved'; }).length;
    view.counts.encounters = Object.keys(encounterHistory).reduce(function (sum, id) {
      var fires = own(own(encounterHistory, id), 'fires');
      return sum + (isFiniteNumber(fires) ? fires : 0);
    }, 0);
    view.counts.achievements = granted.length;

    // Achievements: each granted once, with its reward.
    if (!replay) {
      array(own(facts, 'achievements')).forEach(function (achievement) {
        var id = own(achievement, 'id');
        if (typeof id !== 'string' || id === '')
          return;
        var flag = 'ach:' + id;
        if (!M.isSafeKey(flag, 160) || (hasOwn.call(engineVars, flag) && M.flagValue(own(engineVars[flag], 'value'))))
          return;
        if (!M.requirementHolds(own(achievement, 'requirement'), achievementKinds, view))
          return;
        record(engineFlag(flag));
        array(own(achievement, 'reward')).forEach(function (grant) {
          var change = grantChange(grant);
          if (change)
            record(change);
        });
      });
    }

    // Endings.
    var directions = plotOutcome.directions.slice();
    var mode = M.effectiveEndingMode(facts);
    var isEnding = false;
    var endingDirection = function (reached) {
      return 'Bring the story to its ending' +
             (reached ? ': ' + firstText([own(reached, 'title'), own(reached, 'desc'), reached.id]) : '') + '.';
    };
    if (replay) {
      isEnding = own(scene, 'isEnding') === true;
      // The direction the live run gave when it set the ending ready in this scene.
      var recordedNames = Object.create(null);
      sceneChanges.forEach(function (change) {
        if (typeof own(change, 'name') === 'string')
          recordedNames[change.name] = true;
      });
      if ('ending_ready' in recordedNames) {
        var recordedEnding = null;
        array(own(facts, 'endings')).forEach(function (ending) {
          var id = own(ending, 'id');
          if (!recordedEnding && typeof id === 'string' && id !== '' && ('end:' + id) in recordedNames)
            recordedEnding = ending;
        });
        directions.push(endingDirection(recordedEnding));
      }
    } else if (mode !== 'sandbox') {
      var ready = hasOwn.call(engineVars, 'ending_ready') && M.flagValue(own(engineVars.ending_ready, 'value'));
      if (ready) {
        isEnding = true;
      } else {
        var endings = array(own(facts, 'endings'));
        var reached = null;
        for (var e = 0; e < endings.length && !reached; e++) {
          var ending = endings[e];
          var endingID = own(ending, 'id');
          if (typeof endingID === 'string' && endingID !== '' &&
              M.requirementHolds(own(ending, 'requirement'), endingKinds, view))
            reached = ending;
        }
        var arcComplete = false;
        if (!reached && mode === 'arc') {
          var forced = points.filter(function (point) { return own(point, 'strength') === 'forced'; });
          var target = own(facts, 'targetScenes');
          arcComplete = forced.length > 0 ? forced.every(function (point) { return point.resolved === true; })
                                          : isFiniteNumber(target) && target >= 1 && sceneNumber >= target;
        }
        if (reached && own(reached, 'setsEndingReady') === false) {
          isEnding = true;
        } else if (reached || arcComplete) {
          record(engineFlag('ending_ready'));
          if (reached && M.isSafeKey('end:' + reached.id, 160))
            record(engineFlag('end:' + reached.id));
          directions.push(endingDirection(reached));
        }
      }
    }

    // Triggers: the narrator's arming and disarming, then the rolls and thresholds.
    var armed = triggerState(input, state);
    array(own(scene, 'triggerChanges')).filter(isObject).forEach(function (change) {
      applyTriggerChange(armed, change, sceneNumber);
    });
    var fired = [];
    var recordedTriggers = Object.create(null);
    recordedFired.forEach(function (entry) {
      var id = own(entry, 'id');
      if (typeof id === 'string' && own(entry, 'plot') !== true && own(entry, 'kind') !== 'plot')
        recordedTriggers[id] = entry;
    });
    // The order without disarmed ids, each id once at its first place.
    var listed = Object.create(null);
    armed.order = armed.order.filter(function (id) {
      if (id in listed || !hasOwn.call(armed.triggers, id))
        return false;
      listed[id] = true;
      return true;
    });
    var rolls = array(own(input, 'triggerRolls'));
    var chanceIndex = 0;
    var spent = [];
    armed.order.forEach(function (id) {
      var trigger = armed.triggers[id];
      var fires = false;
      if (triggerType(trigger) === 'threshold') {
        var met = thresholdMet(trigger, view);
        fires = replay ? id in recordedTriggers : met && own(trigger, 'met') !== true;
        trigger.met = met;
      } else if (replay) {
        fires = id in recordedTriggers;
      } else if (chanceIndex < chanceRollCount) {
        var roll = rolls[chanceIndex++];
        fires = isFiniteNumber(roll) && roll < chanceOf(trigger, view, sceneNumber);
      }
      if (!fires || !isValidID(id))
        return;
      var entry = firedRecord(id, trigger);
      fired.push(entry);
      directions.push(firstText([own(trigger, 'consequence'), own(trigger, 'label')]));
      if (entry.oneShot)
        spent.push(id);
    });
    spent.forEach(function (id) { delete armed.triggers[id]; });
    var triggerOrder = armed.order.filter(function (id) { return hasOwn.call(armed.triggers, id); });

    // Encounter: at most one a scene.
    var chosen = null;
    if (replay) {
      var recordedEncounter = own(scene, 'encounter');
      if (isObject(recordedEncounter) && typeof own(recordedEncounter, 'id') === 'string' && recordedEncounter.id !== '')
        chosen = recordedEncounter;
    } else {
      chosen = chooseEncounter(array(own(facts, 'encounters')), encounterHistory, {
        vars: vars, relationships: view.relationships, meters: view.meters, defaults: view.defaults,
        aliases: view.aliases, characters: view.characters, locationName: view.locationName,
        timeOfDay: view.timeOfDay, period: view.period
      }, sceneNumber, array(own(input, 'random')));
    }
    var encounter = chosen ? encounterRecord(chosen) : null;
    if (encounter) {
      var history = copyObject(own(encounterHistory, encounter.id));
      history.fires = (isFiniteNumber(own(history, 'fires')) ? history.fires : 0) + 1;
      history.lastScene = sceneNumber;
      put(encounterHistory, encounter.id, history);
      if (typeof encounter.consequence === 'string')
        directions.push(encounter.consequence);
    }

    // Luck: rolled for the action the player chose.
    var luck = null;
    if (replay) {
      var recordedLuck = own(scene, 'luck');
      luck = isObject(recordedLuck) ? recordedLuck : null;
    } else if (isObject(own(input, 'choice')) && isFiniteNumber(own(input, 'choiceRoll'))) {
      var roll = clamp01(input.choiceRoll);
      var band = choiceBand(input.choice);
      var pFavor = luckBands[band].pFavor;
      luck = { band: band, outcome: roll < pFavor ? 'favor' : 'cost', face: 20 - Math.min(19, Math.floor(roll * 20)),
               pFavor: pFavor };
    }

    var outputLog = copyObject(log);
    put(outputLog, 'encounters', encounterHistory);
    put(outputLog, 'engineVars', engineVars);

    return {
      triggers: armed.triggers,
      triggerOrder: triggerOrder,
      threads: threads,
      pendingDirection: distinctLines(directions).join('\n'),
      plots: points,
      vars: vars,
      encounterLog: outputLog,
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
