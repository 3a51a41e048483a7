import { examScreens } from "./examScreens";

examScreens("ko-KR");
