import { callBackend } from './backend'
import type { Attachment } from './attachments'
import type { Drive } from './drives'
import type { Follow } from './follows'
import type { Loss } from './losses'
import type { Order } from './orders'
import type { ListFilter, Page, Result } from './types'

export interface Customer {
  id: number
  code: string
  name: string
  phone: string
  gender: string
  model: string
  color: string
  budget: string
  source: string
  status: string
  ownerId: number
  ownerName: string
  remark: string
  createdAt: string
  updatedAt: string
  lastFollowAt: string
  nextFollowAt: string
}

// id 0 creates, above 0 edits that customer.
export type CustomerInput = Pick<Customer, 'id' | 'name' | 'phone' | 'gender' | 'model' | 'color' | 'budget' | 'source' | 'status' | 'ownerId' | 'remark'>

export interface CustomerQuery extends ListFilter {
  model: string
  source: string
  status: string
  ownerId: number
}

export interface CustomerPage extends Page<Customer> {
  pending: number
}

export interface CustomerDetail {
  customer: Customer
  follows: Follow[]
  drives: Drive[]
  orders: Order[]
  losses: Loss[]
  attachments: Attachment[]
}

export const listCustomers = (q: CustomerQuery): Promise<CustomerPage> => callBackend('ListCustomers', q)
// The choices of every customer picker: the user's customers that are not lost, at most 500.
export const customerOptions = (): Promise<Customer[]> => callBackend('CustomerOptions')
// The same choices that the keyword finds by name, pinyin, phone or code, beyond those 500 (at most 50).
export const searchCustomerOptions = (keyword: string): Promise<Customer[]> => callBackend('SearchCustomerOptions', keyword)
// Customers of every status whose name, pinyin, phone or code the keyword finds, within the
// user's scope, newest change first (at most 50): the frame's search box.
export const searchCustomers = (keyword: string): Promise<Customer[]> => callBackend('SearchCustomers', keyword)
export const customerDetail = (id: number): Promise<CustomerDetail> => callBackend('GetCustomerDetail', id)
export const saveCustomer = (input: CustomerInput): Promise<Result> => callBackend('SaveCustomer', input)
export const deleteCustomer = (id: number): Promise<Result> => callBackend('DeleteCustomer', id)
