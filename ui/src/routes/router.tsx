import { useEffect } from "react";
import { Outlet, createBrowserRouter, useRouteError, type RouteObject } from "react-router";
import { Toaster } from "sonner";
import { bridge } from "../bridge";
import { useSettings } from "../providers/settings";
import { DragDropProvider } from "../widgets/dragDrop";
import { ExamIndex, SheetAtProblem } from "./exam/AnswerSheet";
import { CodePage, setEditorAttach } from "./exam/CodePage";
import { ExamLayout } from "./exam/frame";
import { CustomCase, ExampleCase, HistoryPanel, SubmissionDetail, TestPanel, TestRunDetail } from "./exam/panels";
import { examLoader } from "../providers/exam";
import { attachLanguageClient, restartLanguageServer } from "../lsp";
import { BannerPage, bannerLoader } from "./login/BannerPage";
import { LoginForm } from "./login/LoginForm";
import { LoginLayout, loginLoader } from "./login/LoginLayout";
import { PopupLayout } from "./popup/PopupFrame";
import { KickPopup, MonitorPopup, SurveyPopup } from "./popup/popups";
import { ProtectedLayout, protectedLoader } from "./ProtectedLayout";
import { AdmissionPage } from "./setup/AdmissionPage";
import { IdentityPage } from "./setup/IdentityPage";
import { SetupLayout } from "./setup/SetupLayout";
import { TermsPage } from "./setup/TermsPage";

function Root() {
  const { theme } = useSettings();
  // The exam's toasts follow the system's colour scheme and keep clear of its header and footer.
  const exam = bridge().window.label === "exam";
  return (
    <DragDropProvider>
      <Outlet />
      <Toaster
        theme={exam ? "system" : (theme ?? "system")}
        position="bottom-right"
        offset={exam ? { top: 64, bottom: 36 } : undefined}
        // The toasts' own font list has no Korean face: they use the page's bundled one.
        style={{ fontFamily: "var(--font-sans)" }}
        richColors
      />
    </DragDropProvider>
  );
}

// Nothing is rendered, but the window is shown so that it never stays hidden.
export function RootError() {
  const error = useRouteError();
  useEffect(() => {
    console.error("Error in root:", error);
    try {
      bridge()
        .window.show()
        .catch(() => {});
    } catch {
      // no bridge: nothing to show
    }
  }, [error]);
  return null;
}

function PopupRoutes() {
  return (
    <PopupLayout>
      <Outlet />
    </PopupLayout>
  );
}

export const routes: RouteObject[] = [
  {
    path: "/",
    element: <Root />,
    errorElement: <RootError />,
    children: [
      {
        path: "login",
        loader: loginLoader,
        element: <LoginLayout />,
        children: [
          { index: true, loader: bannerLoader, element: <BannerPage /> },
          { path: "form", element: <LoginForm /> },
        ],
      },
      {
        loader: protectedLoader,
        // Loaded once per window: navigating (even to the address already shown) must not read
        // again, since a failed read would replace the whole screen.
        shouldRevalidate: () => false,
        element: <ProtectedLayout />,
        children: [
          {
            path: "setup",
            element: <SetupLayout />,
            children: [
              { index: true, element: <AdmissionPage /> },
              { path: "terms", element: <TermsPage /> },
              { path: "identity", element: <IdentityPage /> },
            ],
          },
          {
            path: "exam",
            loader: examLoader,
            shouldRevalidate: () => false,
            element: <ExamLayout />,
            children: [
              { index: true, element: <ExamIndex /> },
              { path: "sheet/:index", element: <SheetAtProblem /> },
              {
                path: "algorithm/:index",
                element: <CodePage />,
                children: [
                  {
                    path: "history",
                    element: <HistoryPanel />,
                    children: [
                      { path: "submit/:id", element: <SubmissionDetail /> },
                      { path: "test/:id", element: <TestRunDetail /> },
                    ],
                  },
                  {
                    path: "test",
                    element: <TestPanel />,
                    children: [
                      { path: "example/:id", element: <ExampleCase /> },
                      { path: "custom/:id", element: <CustomCase /> },
                    ],
                  },
                ],
              },
            ],
          },
        ],
      },
      {
        path: "popup",
        element: <PopupRoutes />,
        children: [
          { path: "kick", element: <KickPopup /> },
          { path: "monitor", element: <MonitorPopup /> },
          { path: "survey", element: <SurveyPopup /> },
        ],
      },
    ],
  },
];

export function createRouter() {
  // The code page's editor gets the language-server client.
  setEditorAttach(attachLanguageClient, restartLanguageServer);
  return createBrowserRouter(routes);
}
