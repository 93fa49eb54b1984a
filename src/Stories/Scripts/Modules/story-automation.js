// The story automation: plot points, triggers, threads, encounters, luck and endings.
var NativeStoryAutomation = {};
