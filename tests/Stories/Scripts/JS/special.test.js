// NarvexSpecial: the Special's configuration checks, derived status and turn receipts.
test('the module is loaded', function () {
    expect.equal(typeof NarvexSpecial, 'object');
});
