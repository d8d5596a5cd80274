import { createRouter, createWebHashHistory, type RouteLocationNormalized, type RouteRecordRaw, type RouterHistory } from 'vue-router'
import { appState, initSession, isAdmin } from './lib/state'

declare module 'vue-router' {
  interface RouteMeta {
    admin?: boolean
  }
}

export const routes: RouteRecordRaw[] = [
  { path: '/login', name: 'login', component: () => import('./views/system/LoginView.vue') },
  {
    path: '/',
    component: () => import('./views/system/AppShell.vue'),
    children: [
      { path: '', redirect: '/dashboard' },
      { path: 'dashboard', name: 'dashboard', component: () => import('./views/dashboard/DashboardView.vue') },
      { path: 'leads', name: 'leads', component: () => import('./views/customers/LeadsView.vue') },
      { path: 'follows', name: 'follows', component: () => import('./views/follows/FollowsView.vue') },
      { path: 'drives', name: 'drives', component: () => import('./views/drives/DrivesView.vue') },
      { path: 'orders', name: 'orders', component: () => import('./views/orders/OrdersView.vue') },
      { path: 'losses', name: 'losses', component: () => import('./views/losses/LossesView.vue') },
      { path: 'customers/:id', name: 'profile', props: true, component: () => import('./views/customers/ProfileView.vue') },
      { path: 'reports', name: 'reports', component: () => import('./views/report/ReportsView.vue') },
      { path: 'accounts', name: 'accounts', meta: { admin: true }, component: () => import('./views/accounts/AccountsView.vue') },
      { path: 'settings', name: 'settings', component: () => import('./views/system/SettingsView.vue') },
      { path: 'logs', name: 'logs', meta: { admin: true }, component: () => import('./views/logs/LogsView.vue') },
    ],
  },
  { path: '/:pathMatch(.*)*', redirect: '/dashboard' },
]

// Asks the service only on the first navigation; after that the state is trusted and the
// service refuses anything stale on its own.
export async function guard(to: RouteLocationNormalized): Promise<true | string> {
  if (!appState.ready) {
    try {
      await initSession()
    } catch {
      appState.ready = true
    }
  }
  const toLogin = to.name === 'login'
  if (appState.user) {
    if (toLogin) return '/dashboard'
    if (to.matched.some((r) => r.meta.admin) && !isAdmin()) return '/dashboard'
    return true
  }
  return toLogin ? true : '/login'
}

export function createAppRouter(history: RouterHistory = createWebHashHistory()) {
  const router = createRouter({ history, routes })
  router.beforeEach(guard)
  return router
}
