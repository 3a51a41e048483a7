// Deployment settings fixed at build time.
export const EVENT_TITLE = { year: "2026", name: "VORLA Programming Contest" };
export const CONTEST_INFO_URL: string = import.meta.env.VITE_CONTEST_INFO_URL ?? "https://contest.vorla.org/";
export const SURVEY_URL: string = import.meta.env.VITE_SURVEY_URL ?? "https://survey.vorla.org/";
