import { examScreens } from "./examScreens";

examScreens("en");
