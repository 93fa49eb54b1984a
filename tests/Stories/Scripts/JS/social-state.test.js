// NarvexSocialState.normalizeStartingRelationships.
var N = NarvexSocialState.normalizeStartingRelationships;

function relationships(characters) {
    return { version: 1, characters: characters };
}
var setup = {
    facts: { protagonist: 'Ada', kit: { meters: [{ key: 'heat' }, { key: 'Spark' }, { nokey: 1 }] } },
    authorCast: [{ name: 'Mara' }, { name: ' Wren ' }],
};

cases('normalizeStartingRelationships', [
    { name: 'version 1 entry', value: relationships([
        { character: ' Mara ', towardPlayer: { trust: 10, Bond: -5 }, fromPlayer: { attraction: 3 }, note: 'x' }]),
      characters: [{ character: 'Mara', towardPlayer: { bond: -5, trust: 10 }, fromPlayer: { attraction: 3 } }] },
    { name: 'values clamped, null kept, others dropped', value: relationships([
        { character: 'Mara', towardPlayer: { trust: 250, mood: -101, guard: null, anger: '5', energy: true },
          fromPlayer: { bond: -1000 } }]),
      characters: [{ character: 'Mara', towardPlayer: { guard: null, mood: -100, trust: 100 }, fromPlayer: { bond: -100 } }] },
    { name: 'without a setup other safe axes may be kit meters', value: relationships([
        { character: 'Mara', towardPlayer: { heat: 5, trust: 1, xxxxxxxxxxxxxxxxxxxxxxxxx: 2, constructor: 3 },
          fromPlayer: { mood: 4, anger: 2 } }]),
      characters: [{ character: 'Mara', towardPlayer: { heat: 5, trust: 1 }, fromPlayer: {} }] },
    { name: 'kit meters kept with a setup', setup: setup, value: relationships([
        { character: 'Mara', towardPlayer: { heat: 5, Spark: 2, spark: 3, cold: 1 } }]),
      characters: [{ character: 'Mara', towardPlayer: { Spark: 2, heat: 5 }, fromPlayer: {} }] },
    { name: 'unknown characters dropped with a setup', setup: setup, value: relationships([
        { character: 'Stranger', towardPlayer: { trust: 1 } }, { character: 'wren', towardPlayer: { trust: 2 } },
        { character: 'Ada', fromPlayer: { trust: 3 } }]),
      characters: [{ character: 'wren', towardPlayer: { trust: 2 }, fromPlayer: {} },
                   { character: 'Ada', towardPlayer: {}, fromPlayer: { trust: 3 } }] },
    { name: 'malformed entries dropped', value: relationships([
        null, 5, [], { character: '' }, { character: 7 }, { character: '__proto__' }, { character: 'x'.repeat(121) },
        { character: 'Tab\tName' }, { character: 'Mara', towardPlayer: [1], fromPlayer: 'x' },
        { character: 'MARA', towardPlayer: { trust: 9 } }]),
      characters: [{ character: 'Mara', towardPlayer: {}, fromPlayer: {} }] },
    { name: 'unsupported version', value: { version: 2, characters: [{ character: 'Mara' }] }, characters: [] },
    { name: 'no characters array', value: { version: 1, characters: {} }, characters: [] },
    { name: 'not an object', value: 'Mara', characters: [] },
    { name: 'null', value: null, characters: [] },
], function (row) {
    var before = copy(row.value);
    expect.equal(N(row.value, row.setup), { version: 1, characters: row.characters });
    expect.equal(row.value, before, 'the input is unchanged');
});
