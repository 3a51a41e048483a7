import "@formatjs/intl-durationformat/polyfill.js";

process.env.TZ = "UTC";
