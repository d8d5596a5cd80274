import { callBackend } from './backend'
import type { CustomerLink, ListFilter, Page, Result } from './types'

export interface Order extends CustomerLink {
  id: number
  code: string
  model: string
  vin: string
  priceCents: number
  depositCents: number
  balanceCents: number
  dealDate: string
  sellerId: number
  sellerName: string
  deliveryDate: string
  deliveryPlace: string
  status: string
  voidReason: string
  createdAt: string
}

// id 0 records a new order, above 0 edits that one.
export type OrderInput = Pick<Order, 'id' | 'customerId' | 'model' | 'vin' | 'priceCents' | 'depositCents' | 'balanceCents' | 'dealDate' | 'sellerId' | 'deliveryDate' | 'deliveryPlace'>

export interface OrderQuery extends ListFilter {
  model: string
  sellerId: number
}

export interface OrderPage extends Page<Order> {
  // Sum of the filtered orders' prices, in cents.
  amount: number
}

export const listOrders = (q: OrderQuery): Promise<OrderPage> => callBackend('ListOrders', q)
export const saveOrder = (input: OrderInput): Promise<Result> => callBackend('SaveOrder', input)
export const voidOrder = (id: number, reason: string): Promise<Result> => callBackend('VoidOrder', id, reason)
