// The social state: starting relationships.
var NarvexSocialState = {};
